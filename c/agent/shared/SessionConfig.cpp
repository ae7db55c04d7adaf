/*
 * Turns an XML session configuration into the fields of a SessionConfig, read from a file at
 * start-up or from a received payload. Both ways call beginRead and then feed expat, which is
 * given this object as user data and the callbacks of SessionConfigHelper. startElement and
 * endElement steer by flags in the ConfigFileState, so that only elements inside the wanted
 * session count. A start-up file that cannot be used ends the process, whereas an unusable payload
 * is refused with false.
 */
#include "shared/SessionConfig.h"

#include <expat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "shared/ConfigFileState.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/FilterConfig.h"
#include "shared/KelmorantAssert.h"
#include "shared/MessageUtil.h"
#include "shared/SessionConfigHelper.h"
#include "shared/TempFile.h"

namespace {

const int EXIT_CONFIG_ERROR = -1;
const int READ_CHUNK = 8192;                      // bytes handed to the parser at a time
const long long MAX_TEXT_LENGTH = 64LL << 20;     // 64 MiB: a configuration must fit a frame
const int METHOD_SET_BUCKETS = 11;
const float METHOD_SET_LOAD_FACTOR = 0.75f;
const int PERSISTENCE_PROBE = 14;

// The built-in probes by name; the name gives a negative probe id.
struct ProbeName {
  const char* name;
  int id;
};
// parseAnnotation turns an id into an index of _annotationEnabled by dropping its sign, so -5 sets
// flag 5. Ids -15 to -17 do not appear because the persistence probe takes flags 14 to 17 for its
// providers.
const ProbeName PROBE_NAMES[] = {
    {"builtin.JdbcProbe", -1},
    {"builtin.JmsProbe", -2},
    {"builtin.JndiProbe", -3},
    {"builtin.ServletProbe", -4},
    {"builtin.ClassProbe", -5},
    {"builtin.ThreadInterceptor", -6},
    {"builtin.TriggerInterceptor", -7},
    {"builtin.ExceptionalMethodInterceptor", -8},
    {"builtin.TrackingInterceptor", -9},
    {"builtin.FileProbe", -10},
    {"builtin.SocketProbe", -11},
    {"builtin.ProcessProbe", -12},
    {"builtin.PersistenceProbe", -14},
    {"builtin.RmiProbe", -32},
    {"builtin.WsProbe", -33},
};

// The probe id of a built-in probe name, 0 for any other name.
int getTypeByName(const char* name) {
  // The comparison is exact and case-sensitive. No entry has id 0, which leaves it free to mean an
  // unknown name.
  for (const ProbeName& probe : PROBE_NAMES) {
    if (strcmp(probe.name, name) == 0) {
      return probe.id;
    }
  }
  return 0;
}

// The provider switches of the persistence probe, flags 14 to 17.
const char* const PERSISTENCE_PROVIDERS[] = {"hibernate3", "hibernate4", "eclipseLink23",
                                             "openJpa21"};

// Session attributes in the order they are read, with the value an absent
// attribute gives.
struct SessionAttribute {
  // Pointers to members let one loop in parseSession fill both bool and int fields; absent serves
  // both, with nonzero meaning true for a bool.
  const char* name;
  bool SessionSettings::*boolField;  // exactly one of the two fields is set
  int SessionSettings::*intField;
  int absent;
};
// parseSession writes every listed field, with the absent value where the attribute is missing, so
// no value from before the read survives in them.
const SessionAttribute SESSION_ATTRIBUTES[] = {
    {"disableCPUProfiling", &SessionSettings::disableCPUProfiling, nullptr, false},
    {"allocTreeRecordingType", nullptr, &SessionSettings::allocTreeRecordingType, 1},
    {"timeType", nullptr, &SessionSettings::timeType, 0},
    {"recordCPUOnStartup", &SessionSettings::recordCPUOnStartup, nullptr, false},
    {"recordAllocOnStartup", &SessionSettings::recordAllocOnStartup, nullptr, false},
    {"enableTriggersOnStartup", &SessionSettings::enableTriggersOnStartup, nullptr, false},
    {"instrumentationType", nullptr, &SessionSettings::instrumentationType, 0},
    {"lineNumbers", &SessionSettings::lineNumbers, nullptr, false},
    {"samplingPayloadCallStacks", &SessionSettings::samplingPayloadCallStacks, nullptr, false},
    {"showSubclassMethods", &SessionSettings::showSubclassMethods, nullptr, false},
    {"vmCannotExit", &SessionSettings::vmCannotExit, nullptr, false},
    {"samplingFrequency", nullptr, &SessionSettings::samplingFrequency, 5},
    {"componentDetection", &SessionSettings::componentDetection, nullptr, false},
    {"utilConcurrentHandling", &SessionSettings::utilConcurrentHandling, nullptr, false},
    {"chronoHeap", &SessionSettings::chronoHeap, nullptr, false},
    {"allUrls", &SessionSettings::allUrls, nullptr, false},
    {"recordArrayAlloc", &SessionSettings::recordArrayAlloc, nullptr, false},
    {"exceptionalCap", nullptr, &SessionSettings::exceptionalCap, 5},
    {"exceptionalTimeType", nullptr, &SessionSettings::exceptionalTimeType, 4},
    {"autoTuneInstrumentation", &SessionSettings::autoTuneInstrumentation, nullptr, true},
    {"autoTuneMinPerMille", nullptr, &SessionSettings::autoTuneMinPerMille, 10},
    {"autoTuneMaxAverage", nullptr, &SessionSettings::autoTuneMaxAverage, 100},
    {"showSystemThreads", &SessionSettings::showSystemThreads, nullptr, false},
};

// Frees every record of a method set (key and value are the same object).
void freeMethods(SessionConfig::MethodSet& methods) {
  HMIterator<SessionConfig::MethodKey, SessionConfig::MethodKey>* iterator =
      methods.getHMIterator();
  while (iterator->hasNext()) {
    SessionConfig::MethodKey* method = iterator->next();
    // The entry leaves the set before its record is destroyed, since the set refers to that record
    // as key and as value.
    iterator->remove();
    method->free();
    delete method;
  }
  delete iterator;
}

// Makes new records because each configuration frees its own in the destructor; shared ones would
// be freed twice.
void copyMethods(SessionConfig::MethodSet& from, SessionConfig::MethodSet& to) {
  HMIterator<SessionConfig::MethodKey, SessionConfig::MethodKey>* iterator = from.getHMIterator();
  while (iterator->hasNext()) {
    const SessionConfig::MethodKey* method = iterator->next();
    SessionConfig::MethodKey* copy = new SessionConfig::MethodKey(
        method->getClassName(), method->getMethodName(), method->getSignature());
    to.put(copy, copy);
  }
  delete iterator;
}

// With a null encoding expat takes it from the document itself. The caller has to free the parser.
XML_Parser createParser(SessionConfig* config) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  KELMORANT_ASSERT(parser != nullptr);
  XML_SetUserData(parser, config);
  XML_SetElementHandler(parser, SessionConfigHelper::startElement,
                        SessionConfigHelper::endElement);
  return parser;
}

// Reads past everything the reader still holds and leaves it failed, so that
// nothing after an inconsistent configuration is taken from the payload.
void skipRest(DataReader* reader) {
  char scratch[512];
  while (!reader->getError() && reader->available() > 0) {
    // Reads no more than the buffer holds: 1300 bytes left go as 512, 512 and 276.
    const int chunk = reader->available() < static_cast<int>(sizeof scratch)
                          ? reader->available()
                          : static_cast<int>(sizeof scratch);
    reader->readFully(scratch, chunk);
  }
  // With nothing left to take, this extra read is what puts the reader into its failed state.
  reader->readByte(0);
}

// The temporary copy of a configuration file while it is written.
class ConfigCopy {
 public:
  ConfigCopy() : _stream(TempFile::open("kmc", 0600, "wb", &_path)) {}

  bool isOpen() const { return _stream != nullptr; }
  const std::string& path() const { return _path; }

  void write(const char* bytes, size_t count) {
    // A short write, as on a full disk, drops the copy but does not stop the reading of the
    // configuration. Later writes then do nothing and finish answers false.
    if (_stream != nullptr && count > 0 && fwrite(bytes, 1, count, _stream) != count) {
      discard();
    }
  }
  // Closes the copy; false (and the copy removed) when it is incomplete.
  bool finish() {
    if (_stream == nullptr) {
      return false;
    }
    // Buffered bytes may reach the disk only on closing, so this result also decides whether the
    // copy is complete.
    const bool complete = fclose(_stream) == 0;
    // From here discard does nothing, and a complete file is the caller's to remove.
    _stream = nullptr;
    if (!complete) {
      remove(_path.c_str());
    }
    return complete;
  }
  void discard() {
    if (_stream != nullptr) {
      fclose(_stream);
      _stream = nullptr;
      remove(_path.c_str());
    }
  }

 private:
  // Must stay declared before _stream: members are initialised in this order, and TempFile::open
  // is handed the path while _stream is being initialised.
  std::string _path;
  FILE* _stream;
};

// Ends the process for a start-up configuration that cannot be used; the
// copy made so far does not outlive it.
[[noreturn]] void exitWithConfigError(ConfigCopy* copy, FILE* file, XML_Parser parser) {
  if (file != nullptr) {
    fclose(file);
  }
  if (parser != nullptr) {
    XML_ParserFree(parser);
  }
  if (copy != nullptr) {
    copy->discard();
  }
  // exit does not unwind the caller's stack, which is why file, parser and copy are released by
  // hand above.
  exit(EXIT_CONFIG_ERROR);
}

}  // namespace

SessionConfig::SessionConfig()
    : _filterConfig(new FilterConfig()),
      _configFileState(nullptr),
      _invocationMethods(METHOD_SET_BUCKETS, METHOD_SET_LOAD_FACTOR),
      _exceptionalMethods(METHOD_SET_BUCKETS, METHOD_SET_LOAD_FACTOR),
      _ignoredMethods(METHOD_SET_BUCKETS, METHOD_SET_LOAD_FACTOR) {}

// The copy gets no ConfigFileState: text and temporary file stay with the original, so destroying
// the copy cannot remove a file the original still names.
SessionConfig::SessionConfig(const SessionConfig& other)
    : SessionSettings(other),
      _filterConfig(new FilterConfig(*other._filterConfig)),
      _configFileState(nullptr),
      _invocationMethods(METHOD_SET_BUCKETS, METHOD_SET_LOAD_FACTOR),
      _exceptionalMethods(METHOD_SET_BUCKETS, METHOD_SET_LOAD_FACTOR),
      _ignoredMethods(METHOD_SET_BUCKETS, METHOD_SET_LOAD_FACTOR) {
  // Without a file state there is no text to hand out, and getXmlConfig answers null for the copy.
  _xmlAvailable = false;
  // copyMethods needs a non-const set to obtain its iterator, but it only walks the source and
  // changes nothing there.
  SessionConfig& source = const_cast<SessionConfig&>(other);
  copyMethods(source._invocationMethods, _invocationMethods);
  copyMethods(source._exceptionalMethods, _exceptionalMethods);
  copyMethods(source._ignoredMethods, _ignoredMethods);
}

SessionConfig::~SessionConfig() {
  delete _filterConfig;
  // Must run before the state is deleted, which holds the file name and the flag that it is
  // temporary.
  deleteTempFile();
  delete _configFileState;
  freeMethods(_invocationMethods);
  freeMethods(_exceptionalMethods);
  freeMethods(_ignoredMethods);
}

// Drops the temporary file, state and filters of an earlier read. The empty filter list matters to
// parseFilter, where the first filter decides whether the list is inclusive.
void SessionConfig::beginRead(int sessionId, char* xml, int xmlLength) {
  deleteTempFile();
  delete _configFileState;
  _configFileState = new ConfigFileState(sessionId, nullptr, xml, xmlLength);
  delete _filterConfig;
  _filterConfig = new FilterConfig();
}

// Call only after beginRead, since the state is used without a null test. With NO_SESSION_ID,
// finding no matching session is accepted.
bool SessionConfig::hasWantedSession() const {
  return _configFileState->_sessionFound || _configFileState->_sessionId == NO_SESSION_ID;
}

SessionConfig* SessionConfig::readFromFile(const char* path, int sessionId,
                                           LiveProfilingSession* session) {
  SessionConfigHelper::profilingSession = session;
  XML_Parser parser = createParser(this);
  beginRead(sessionId, nullptr, 0);
  ConfigCopy copy;

  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    MessageUtil::message("Could not open config file: %s", path);
    exitWithConfigError(&copy, nullptr, parser);
  }
  std::string text;
  char chunk[READ_CHUNK];
  bool final = false;
  while (!final) {
    const size_t count = fread(chunk, 1, sizeof chunk, file);
    // A short read marks the end: 10,000 bytes come as 8192 and 1808. A file of exactly 8192 bytes
    // needs a second, empty read, whose call tells expat that the document is over.
    final = count < sizeof chunk;
    // Tested before appending, so the text kept in memory stays within the limit.
    if (static_cast<long long>(text.size() + count) > MAX_TEXT_LENGTH) {
      MessageUtil::message("Config file %s is too large.", path);
      exitWithConfigError(&copy, file, parser);
    }
    text.append(chunk, count);
    // Parsed piece by piece as it is read, so a syntax error ends the loop without reading the
    // rest of the file.
    if (XML_Parse(parser, chunk, static_cast<int>(count), final) == XML_STATUS_ERROR) {
      MessageUtil::message("%s at line %d", XML_ErrorString(XML_GetErrorCode(parser)),
                           static_cast<int>(XML_GetCurrentLineNumber(parser)));
      exitWithConfigError(&copy, file, parser);
    }
    copy.write(chunk, count);
  }
  XML_ParserFree(parser);
  fclose(file);

  ConfigFileState* state = _configFileState;
  state->_fileText = new char[text.size() + 1];
  // The extra byte copies the terminating null of c_str(), which _fileTextLength leaves out.
  memcpy(state->_fileText, text.c_str(), text.size() + 1);
  // The cast cannot overflow, because the loop caps the text at 67,108,864 bytes.
  state->_fileTextLength = static_cast<int>(text.size());
  if (copy.finish()) {
    state->_fileName = SessionConfigHelper::createCopy(copy.path().c_str());
    // Set only for the copy. deleteTempFile removes whatever file the state names under this flag,
    // so setting it in the other branch would delete the user's own configuration.
    state->_isTempFile = true;
  } else {
    state->_fileName = SessionConfigHelper::createCopy(path);
  }

  if (!hasWantedSession()) {
    MessageUtil::message("Could not find session with id: %d", sessionId);
    // The copy is closed by now, so exitWithConfigError could no longer discard it; it is removed
    // through the state instead.
    deleteTempFile();
    exit(EXIT_CONFIG_ERROR);
  }
  SessionConfigHelper::sessionRead = true;
  _xmlAvailable = true;
  return this;
}

bool SessionConfig::read(DataReader* reader, LiveProfilingSession* session) {
  SessionConfigHelper::profilingSession = session;
  const int sessionId = reader->readU4(0);
  const int length = reader->readU4(0);
  // A negative length is refused in any case; the comparison with the bytes left is made only
  // while the reader has not failed.
  if (length < 0 || (!reader->getError() && length > reader->available())) {
    MessageUtil::refusal("Ignoring a configuration of invalid length %d.", length);
    skipRest(reader);
    return false;
  }
  // One byte more than the text, for the terminator that the printf below relies on.
  char* text = new char[static_cast<size_t>(length) + 1];
  const int received = length > 0 ? reader->readFully(text, length) : 0;
  text[received] = '\0';
  delete[] reader->readString(nullptr);  // a trailing string the agent does not use

  // The state keeps this pointer, so the buffer has to outlive the call and is not deleted here,
  // not even when the configuration is refused.
  beginRead(sessionId, text, received);
  XML_Parser parser = createParser(this);
  // The text is passed whole and as the last piece. An empty one fails as well, since expat
  // demands a root element.
  const bool parsed = XML_Parse(parser, text, received, 1) != XML_STATUS_ERROR;
  if (!parsed) {
    MessageUtil::refusal("%s at line %d (%d, %d)", XML_ErrorString(XML_GetErrorCode(parser)),
                         static_cast<int>(XML_GetCurrentLineNumber(parser)), sessionId, received);
    printf("---------------------------------\n%s\n---------------------------------\n", text);
    fflush(stdout);
  }
  XML_ParserFree(parser);
  if (!parsed) {
    return false;
  }
  if (!hasWantedSession()) {
    MessageUtil::refusal("Could not find session with id: %d", sessionId);
    return false;
  }
  SessionConfigHelper::sessionRead = true;
  return true;
}

void SessionConfig::writeConfigFile(DataWriter* writer) {
  if (_configFileState == nullptr) {
    // The same two fields as below, with length 0, so whoever reads this finds both with or
    // without a configuration.
    writer->writeU4(NO_SESSION_ID);
    writer->writeU4(0);
    return;
  }
  writer->writeU4(_configFileState->_sessionId);
  const int length = _configFileState->getTextLength();
  writer->writeU4(length);
  if (length > 0) {
    writer->writeBuffered(_configFileState->getText(), length);
  }
}

void SessionConfig::getXmlConfig(const char** xml, const char** fileName, int* sessionId) {
  // The pointers handed out stay with the state. The next read replaces that state, so callers
  // must not keep them beyond it.
  if (SessionConfigHelper::sessionRead && _xmlAvailable && _configFileState != nullptr) {
    *xml = _configFileState->_xml;
    *fileName = _configFileState->_fileName;
    *sessionId = _configFileState->_sessionId;
  } else {
    *xml = nullptr;
    *fileName = nullptr;
    *sessionId = 0;
  }
}

void SessionConfig::deleteTempFile() {
  if (_configFileState != nullptr && _configFileState->_isTempFile) {
    remove(_configFileState->_fileName);
    // Cleared so that a second call, such as the destructor's, does not remove a file created
    // later under the same name.
    _configFileState->_isTempFile = false;
  }
}

void SessionConfig::startElement(const char* name, const char** attributes) {
  ConfigFileState* state = _configFileState;
  // Handled before the _inSession test, because this element is the one that sets the flag.
  if (strcmp(name, "session") == 0) {
    parseSession(attributes);
    return;
  }
  // Skips everything outside the wanted session, including the contents of other sessions in the
  // same text.
  if (!state->_inSession) {
    return;
  }
  if (strcmp(name, "filter") == 0) {
    if (!state->_samplingNoFilters) {
      parseFilter(attributes);
    }
  } else if (strcmp(name, "probe") == 0) {
    parseAnnotation(attributes);
  } else if (strcmp(name, "methodInvocation") == 0) {
    state->_inMethodInvocation = true;
  } else if (strcmp(name, "customProbe") == 0) {
    state->_inCustomProbe = true;
  } else if (strcmp(name, "exceptionalMethods") == 0) {
    state->_inExceptionalMethods = true;
  } else if (strcmp(name, "ignoredMethods") == 0) {
    state->_inIgnoredMethods = true;
  } else if (strcmp(name, "method") == 0) {
    // The flags stand for the enclosing element and decide which set takes the method. Invocation
    // and custom probe methods share one set; a method outside the four elements is ignored.
    if (state->_inMethodInvocation || state->_inCustomProbe) {
      parseMethod(attributes, _invocationMethods);
    } else if (state->_inIgnoredMethods) {
      parseMethod(attributes, _ignoredMethods);
    } else if (state->_inExceptionalMethods) {
      parseMethod(attributes, _exceptionalMethods);
    }
  }
}

// Also runs for elements of sessions that were skipped, where clearing a flag that is not set
// changes nothing.
void SessionConfig::endElement(const char* name) {
  ConfigFileState* state = _configFileState;
  if (strcmp(name, "session") == 0) {
    state->_inSession = false;
  } else if (strcmp(name, "methodInvocation") == 0) {
    state->_inMethodInvocation = false;
  } else if (strcmp(name, "customProbe") == 0) {
    state->_inCustomProbe = false;
  } else if (strcmp(name, "exceptionalMethods") == 0) {
    state->_inExceptionalMethods = false;
  } else if (strcmp(name, "ignoredMethods") == 0) {
    state->_inIgnoredMethods = false;
  }
}

void SessionConfig::parseSession(const char** attributes) {
  using Helper = SessionConfigHelper;
  ConfigFileState* state = _configFileState;
  // A session without an id counts as -1. On a mismatch _inSession stays false, so startElement
  // passes over its children.
  if (Helper::toInt(Helper::getAttribute("id", attributes, "-1")) != state->_sessionId) {
    return;
  }
  _sessionParsed = true;
  state->_inSession = true;
  state->_sessionFound = true;
  for (const SessionAttribute& attribute : SESSION_ATTRIBUTES) {
    // The null default tells an absent attribute from a present one, so the value in the table
    // applies only when it is missing.
    const char* value = Helper::getAttribute(attribute.name, attributes, nullptr);
    if (attribute.boolField != nullptr) {
      // For example, autoTuneInstrumentation is on when left out, while an absent
      // samplingFrequency becomes 5 in the other branch.
      this->*attribute.boolField = Helper::xmlToBool(value, attribute.absent != 0);
    } else {
      this->*attribute.intField = value != nullptr ? Helper::toInt(value) : attribute.absent;
    }
  }
  // Only meaningful for sampling; read after instrumentationType.
  if (instrumentationType == 3 &&
      Helper::xmlToBool(Helper::getAttribute("samplingNoFilters", attributes, nullptr), false)) {
    // Takes effect in time, because filter elements are children of the session and so are
    // reported after its start tag.
    state->_samplingNoFilters = true;
  }
  // The sampler divides by the period.
  if (samplingFrequency < 1) {
    samplingFrequency = 1;
  }
}

void SessionConfig::parseFilter(const char** attributes) {
  const char* type = SessionConfigHelper::getAttribute("type", attributes, nullptr);
  // Any other type, and a missing one, counts as exclusive.
  const bool inclusive = type != nullptr && strcmp(type, "inclusive") == 0;
  const char* name = SessionConfigHelper::getAttribute("name", attributes, "");
  // The first filter fixes the kind of the list. Inclusive a, exclusive b and inclusive c become
  // a, -b and c in an inclusive list.
  if (_filterConfig->getFilters().empty()) {
    _filterConfig->setFilterInclusive(inclusive);
  }
  if (inclusive == _filterConfig->isFilterInclusive()) {
    _filterConfig->addFilter(name);
  } else {
    // A filter of the other kind counts the other way.
    _filterConfig->addFilter((std::string("-") + name).c_str());
  }
}

void SessionConfig::parseAnnotation(const char** attributes) {
  using Helper = SessionConfigHelper;
  // A probe without the enabled attribute is taken as disabled.
  if (!Helper::xmlToBool(Helper::getAttribute("enabled", attributes, nullptr), false)) {
    return;
  }
  // The name goes first; only a name that is not built in falls back on the numeric type
  // attribute.
  long type = getTypeByName(Helper::getAttribute("name", attributes, ""));
  if (type == 0) {
    type = strtol(Helper::getAttribute("type", attributes, "0"), nullptr, 10);
  }
  // The sign is dropped in unsigned arithmetic, as negating the smallest long would overflow. Both
  // -5 and 5 give flag 5.
  const unsigned long flag =
      type < 0 ? 0UL - static_cast<unsigned long>(type) : static_cast<unsigned long>(type);
  // flag is unsigned, so this one comparison keeps every index taken from the text within bounds.
  if (flag >= static_cast<unsigned long>(MAX_ANNOTATION_TYPES)) {
    MessageUtil::message("Could not set annotation %lu. Please raise MAX_ANNOTATION_TYPES", flag);
    return;
  }
  if (flag == PERSISTENCE_PROBE) {
    for (int i = 0; i < 4; ++i) {
      const char* value = Helper::getAttribute(PERSISTENCE_PROVIDERS[i], attributes, nullptr);
      // A provider is on unless switched off: with only hibernate3 set to false, flag 14 is off
      // and 15 to 17 are on.
      _annotationEnabled[PERSISTENCE_PROBE + i] = Helper::xmlToBool(value, true);
    }
  } else {
    _annotationEnabled[flag] = true;
  }
}

void SessionConfig::parseMethod(const char** attributes, MethodSet& methods) {
  using Helper = SessionConfigHelper;
  const char* className = Helper::getAttribute("className", attributes, nullptr);
  const char* methodName = Helper::getAttribute("methodName", attributes, nullptr);
  // The method name * stands for every signature as well, so a signature attribute beside it is
  // not looked at.
  const char* signature = methodName != nullptr && strcmp(methodName, "*") == 0
                              ? "*"
                              : Helper::getAttribute("signature", attributes, nullptr);
  // An incomplete method element is skipped without a message and the rest of the session is still
  // read.
  if (className == nullptr || methodName == nullptr || signature == nullptr) {
    return;
  }
  MethodKey* method = new MethodKey(className, methodName, signature);
  if (methods.get(method) != nullptr) {
    // Keep the first record, so that key and value of the set stay one object.
    method->free();
    delete method;
    return;
  }
  // From here the record belongs to the set, and freeMethods destroys it once although it is both
  // key and value.
  methods.put(method, method);
}
