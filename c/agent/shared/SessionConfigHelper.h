#ifndef KELMORANT_SHARED_SESSIONCONFIGHELPER_H
#define KELMORANT_SHARED_SESSIONCONFIGHELPER_H

class LiveProfilingSession;

// Static state and text helpers of the configuration reader.
class SessionConfigHelper {
 public:
  // Some configuration has been read, from a file or from the wire.
  static inline bool sessionRead = false;
  // The session whose configuration is being read.
  static inline LiveProfilingSession* profilingSession = nullptr;

  // Expat callbacks; the user data is the SessionConfig being filled.
  static void startElement(void* userData, const char* name, const char** attributes);
  static void endElement(void* userData, const char* name);

  // The value of the first attribute with that name (expat's null-terminated
  // name, value, name, value array), else the default.
  static const char* getAttribute(const char* name, const char** attributes,
                                  const char* defaultValue);
  // The default for a null value, else whether the value is exactly "true".
  static bool xmlToBool(const char* value, bool defaultValue);
  // The text past leading white space; its length without trailing white space.
  static const char* trim(const char* text, int* length);
  // A new copy trimmed on both sides (new[]); null for null.
  static char* trimNew(const char* text);
  // A new copy (new[]); null for null.
  static char* createCopy(const char* text);
  // The size of the file, 0 when it cannot be read.
  static long long getFileSize(const char* path);
  // A number read as atoi reads it (leading white space, a sign, the leading
  // digits; anything else gives 0), without atoi's undefined overflow: values
  // beyond the int range are clamped to it.
  static int toInt(const char* text);
};

#endif
