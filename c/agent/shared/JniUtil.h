#ifndef KELMORANT_SHARED_JNIUTIL_H
#define KELMORANT_SHARED_JNIUTIL_H

#include <jni.h>

// The agent's rules for calls into Java: after every call a pending
// exception is described and cleared, and the call counts as having given
// its neutral result; text from the wire reaches NewStringUTF only when it
// is well-formed modified UTF-8.
class JniUtil {
 public:
  // Describes and clears a pending exception; true when there was one.
  static bool clearException(JNIEnv* env);
  // Whether the NUL-terminated text is well-formed modified UTF-8: one-byte
  // forms 01..7F, two-byte forms (C0 80 included) and three-byte forms, each
  // with its continuation bytes; no four-byte forms.
  static bool isModifiedUtf8(const char* text);
  // A new local Java string of the text; null (with no exception pending)
  // for null or malformed text or when the VM cannot make it.
  static jstring newString(JNIEnv* env, const char* text);
  // A new copy (new[]) of a Java string's modified UTF-8 characters; null for
  // a null string.
  static char* copyString(JNIEnv* env, jstring text);
  // A global reference to the named class, its local one deleted; null when
  // the class is not found (the VM's exception stays pending).
  static jclass findGlobalClass(JNIEnv* env, const char* name);
};

#endif
