#ifndef KELMORANT_SHARED_SESSIONCONFIG_H
#define KELMORANT_SHARED_SESSIONCONFIG_H

#include "shared/AnnotationMethodAndClass.h"
#include "shared/HashMap.h"

class ConfigFileState;
class DataReader;
class DataWriter;
class FilterConfig;
class LiveProfilingSession;

// The plain settings of a configuration, with the constructor values: those
// of a configuration that no session element has filled. A session element
// without attributes gives other values for timeType, instrumentationType,
// chronoHeap, recordArrayAlloc, enableTriggersOnStartup, componentDetection
// and utilConcurrentHandling (see SessionConfig::parseSession).
struct SessionSettings {
  static const int MAX_ANNOTATION_TYPES = 128;

  bool disableCPUProfiling = false;
  bool showSubclassMethods = false;
  int timeType = 1;             // 1 elapsed time, 2 estimated CPU time
  int instrumentationType = 3;  // the call-tree collection method
  bool lineNumbers = false;
  bool samplingPayloadCallStacks = false;
  int samplingFrequency = 5;  // ms, at least 1
  bool vmCannotExit = false;
  bool chronoHeap = true;
  bool recordArrayAlloc = true;
  bool showSystemThreads = false;
  bool allUrls = false;
  bool autoTuneInstrumentation = true;
  int autoTuneMinPerMille = 10;
  int autoTuneMaxAverage = 100;
  int exceptionalCap = 5;
  int exceptionalTimeType = 4;
  bool recordCPUOnStartup = false;
  bool recordAllocOnStartup = false;
  bool enableTriggersOnStartup = true;
  int allocTreeRecordingType = 1;
  bool _annotationEnabled[MAX_ANNOTATION_TYPES] = {};  // probe types switched on
  bool componentDetection = true;
  bool utilConcurrentHandling = true;
  bool _sessionParsed = false;  // a session element with the wanted id filled the configuration
  bool _xmlAvailable = false;   // the Java half may fetch the text
};

// The settings of one profiling session as the front end defines them: the
// second layer of the agent's configuration (the first is the option string).
// Built empty at start-up, filled from the session element of config.xml in
// offline and no-wait modes, and replaced by a new one with every
// set-parameters command. A configuration is filled on one thread and then
// published; once published it is only read.
class SessionConfig : public SessionSettings {
 public:
  typedef AnnotationInstrumentation::AnnotationMethodAndClass MethodKey;
  // A set of methods: every record is key and value at once, owned by the
  // configuration.
  typedef HashMap<MethodKey, MethodKey> MethodSet;

  // The session id of a configuration that wants no particular session element.
  static const int NO_SESSION_ID = -12345;

  FilterConfig* _filterConfig;        // owned, never null
  ConfigFileState* _configFileState;  // owned; null until a text was read
  MethodSet _invocationMethods;       // methodInvocation and customProbe
  MethodSet _exceptionalMethods;      // exceptionalMethods
  MethodSet _ignoredMethods;          // ignoredMethods

  SessionConfig();
  // Copies every setting, the filter list and the method sets; the copy has
  // no file state.
  SessionConfig(const SessionConfig& other);
  SessionConfig& operator=(const SessionConfig&) = delete;
  // Removes the temporary copy of the configuration file, if one was made.
  ~SessionConfig();

  // Fills the configuration from the session element `sessionId` of the file
  // at `path` (NO_SESSION_ID: any text will do) and keeps a temporary copy of
  // the file for the Java half. Returns this configuration; a file that cannot
  // be read, does not parse or lacks the session ends the process with status
  // -1 after logging why.
  SessionConfig* readFromFile(const char* path, int sessionId, LiveProfilingSession* session);

  // Fills the configuration from its wire form (u4 id, u4 length, the text,
  // then a string the agent ignores). The reader's available() must tell the
  // bytes it still holds: a negative length or one beyond them counts as no
  // configuration and leaves the rest of the payload unread. Returns false,
  // after logging, for that, for a text that does not parse and for one
  // without the wanted session; the caller then keeps its previous
  // configuration.
  bool read(DataReader* reader, LiveProfilingSession* session);

  // The wire form: u4 id, u4 length, the text. A configuration that never
  // read a text writes the empty configuration (NO_SESSION_ID, length 0).
  void write(DataWriter* writer) { writeConfigFile(writer); }
  void writeConfigFile(DataWriter* writer);

  // Hands out the received text, the file name and the session id when a
  // configuration was read and the Java half may have it; null, null and 0
  // otherwise.
  void getXmlConfig(const char** xml, const char** fileName, int* sessionId);

  // Removes the temporary copy of the configuration file (once).
  void deleteTempFile();

  // Element handlers, called through SessionConfigHelper by expat.
  void startElement(const char* name, const char** attributes);
  void endElement(const char* name);
  void parseSession(const char** attributes);
  void parseFilter(const char** attributes);
  void parseAnnotation(const char** attributes);
  void parseMethod(const char** attributes, MethodSet& methods);

 private:
  // Starts a new read for the wanted session id: a new file state (taking the
  // text, which may be null) and an empty filter list.
  void beginRead(int sessionId, char* xml, int xmlLength);
  // Whether the text holds the wanted session, or no particular one is wanted.
  bool hasWantedSession() const;
};

#endif
