/*
 * Wraps the JNI calls for exceptions, strings and class look-ups so that callers get a plain value
 * or null. Strings going to Java pass isModifiedUtf8 first, and strings coming back are copied so
 * that the VM's characters can be released at once.
 */
#include "shared/JniUtil.h"

#include <string.h>

bool JniUtil::clearException(JNIEnv* env) {
  if (env == nullptr || !env->ExceptionCheck()) {
    return false;
  }
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

bool JniUtil::isModifiedUtf8(const char* text) {
  if (text == nullptr) {
    return false;
  }
  // Unsigned bytes keep values from 0x80 up from comparing as negative.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    int continuations;
    if (*p < 0x80) {
      continuations = 0;
    } else if ((*p & 0xE0) == 0xC0) {
      continuations = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      continuations = 2;
    } else {
      return false;
    }
    ++p;
    // C3 A9 passes as a lead byte with one continuation. E2 82 followed by the terminator fails,
    // because zero does not match the 10xxxxxx pattern, so the scan cannot run past the end.
    for (int i = 0; i < continuations; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) {
        return false;  // also stops at the terminator
      }
    }
  }
  return true;
}

jstring JniUtil::newString(JNIEnv* env, const char* text) {
  if (env == nullptr || !isModifiedUtf8(text)) {
    return nullptr;
  }
  jstring result = env->NewStringUTF(text);
  clearException(env);
  return result;
}

char* JniUtil::copyString(JNIEnv* env, jstring text) {
  if (env == nullptr || text == nullptr) {
    return nullptr;
  }
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) {
    clearException(env);
    return nullptr;
  }
  const size_t length = strlen(chars);
  char* copy = new char[length + 1];
  // The extra byte carries the terminator across.
  memcpy(copy, chars, length + 1);
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

jclass JniUtil::findGlobalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (local == nullptr) {
    return nullptr;
  }
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}
