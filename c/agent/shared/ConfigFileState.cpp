/*
 * Sets up and releases the buffers of a configuration; the parser flags start out false.
 */
#include "shared/ConfigFileState.h"

ConfigFileState::ConfigFileState(int sessionId, char* fileName, char* xml, int xmlLength)
    : _fileName(fileName),
      _isTempFile(false),
      _xml(xml),
      _xmlLength(xml != nullptr ? xmlLength : 0),
      _fileText(nullptr),
      _fileTextLength(0),
      _sessionId(sessionId),
      _inSession(false),
      _inMethodInvocation(false),
      _inCustomProbe(false),
      _inExceptionalMethods(false),
      _inIgnoredMethods(false),
      _sessionFound(false),
      _samplingNoFilters(false) {}

// The buffers are freed with delete[], so those handed in must come from new[]; null is fine.
ConfigFileState::~ConfigFileState() {
  delete[] _fileName;
  delete[] _xml;
  delete[] _fileText;
}
