#ifndef KELMORANT_SHARED_CONFIGFILESTATE_H
#define KELMORANT_SHARED_CONFIGFILESTATE_H

// Where a session configuration came from, its text, and the state of the
// XML parser while the text is read. One per configuration, replaced by each
// read.
class ConfigFileState {
 public:
  // The configuration file that was parsed: its temporary copy when one was
  // made, else a copy of the given path; null when the text came from the
  // front end. Owned.
  char* _fileName;
  bool _isTempFile;  // _fileName is a temporary copy, removed with the configuration
  // The text received from the front end, NUL-terminated; null for a file. Owned.
  char* _xml;
  int _xmlLength;
  // The text read from the file, kept so that writing the configuration never
  // depends on the file or its copy still existing. Owned.
  char* _fileText;
  int _fileTextLength;
  int _sessionId;  // the wanted session id

  // Parser state.
  bool _inSession;
  bool _inMethodInvocation;
  bool _inCustomProbe;
  bool _inExceptionalMethods;
  bool _inIgnoredMethods;
  bool _sessionFound;       // a session element with the wanted id was met
  bool _samplingNoFilters;  // filter elements are skipped

  // Takes ownership of the file name and the text (either may be null).
  ConfigFileState(int sessionId, char* fileName, char* xml, int xmlLength);
  ConfigFileState(const ConfigFileState&) = delete;
  ConfigFileState& operator=(const ConfigFileState&) = delete;
  ~ConfigFileState();

  // The text to write back: the received one, or the one read from the file.
  const char* getText() const { return _xml != nullptr ? _xml : _fileText; }
  int getTextLength() const { return _xml != nullptr ? _xmlLength : _fileTextLength; }
};

#endif
