/*
 * Produces the Java part of a snapshot in two steps. startJavaPart creates a temporary file and
 * gives its name to the Java class; finishJavaPart later asks that class to finish and copies the
 * file into the snapshot. The static tmpFileName links the two steps, and while it is null the
 * result is an empty Java part. Both steps must therefore belong to the same build, and builds
 * must not overlap.
 */
#include "shared/ProfilingSessionHelper.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "shared/DataWriter.h"
#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"
#include "shared/MessageUtil.h"
#include "shared/TempFile.h"

namespace {

const char* const ANNOTATION_HANDLER_CLASS = "com/kelmorant/agent/probe/AnnotationHandler";

}  // namespace

void ProfilingSessionHelper::bindAnnotationHandler(JNIEnv* env) {
  // The cached reference must be a global one, since a local reference would not outlive the
  // native call that made it.
  if (annotationHandlerClass != nullptr) return;
  annotationHandlerClass = JniUtil::findGlobalClass(env, ANNOTATION_HANDLER_CLASS);
  KELMORANT_ASSERT(annotationHandlerClass != nullptr);
}

// Clearing the name makes a repeated call harmless and keeps a later finishJavaPart from picking
// up an old file.
void ProfilingSessionHelper::dropTempFile() {
  if (tmpFileName == nullptr) return;
  remove(tmpFileName);
  delete[] tmpFileName;
  tmpFileName = nullptr;
}

void ProfilingSessionHelper::startJavaPart(JNIEnv* env, bool cpuOnly, jobjectArray payloadNames) {
  dropTempFile();  // a build that ended early may have left one
  // Placed after the drop, so that without an environment no name is left and finishJavaPart
  // writes the empty part.
  if (env == nullptr) return;
  bindAnnotationHandler(env);
  jmethodID saveMethod =
      env->GetStaticMethodID(annotationHandlerClass, "startSave", "([BZ[Ljava/lang/String;)V");
  KELMORANT_ASSERT(saveMethod != nullptr);
  std::string path;
  const int fd = TempFile::create("kms", 0600, &path);
  if (fd < 0) {
    MessageUtil::message(
        "ERROR: Could not get temp file name. Please check your TMP and TMPDIR environment "
        "variables.");
    return;
  }
  close(fd);
  tmpFileName = new char[path.size() + 1];
  memcpy(tmpFileName, path.c_str(), path.size() + 1);
  const jsize length = static_cast<jsize>(path.size());
  // The path travels as raw bytes without the terminator, because a file name need not be valid in
  // the modified UTF-8 that JNI strings require.
  jbyteArray byteArray = env->NewByteArray(length);
  KELMORANT_ASSERT(byteArray != nullptr);
  env->SetByteArrayRegion(byteArray, 0, length, reinterpret_cast<const jbyte*>(path.c_str()));
  env->CallStaticVoidMethod(annotationHandlerClass, saveMethod, byteArray,
                            cpuOnly ? JNI_TRUE : JNI_FALSE, payloadNames);
  // A pending Java exception has to be cleared before other JNI calls are made.
  JniUtil::clearException(env);
  env->DeleteLocalRef(byteArray);
}

void ProfilingSessionHelper::savePayloads(JNIEnv* env, bool flag) {
  if (env == nullptr) return;
  bindAnnotationHandler(env);
  jmethodID saveMethod = env->GetStaticMethodID(annotationHandlerClass, "savePayloads", "(Z)V");
  KELMORANT_ASSERT(saveMethod != nullptr);
  env->CallStaticVoidMethod(annotationHandlerClass, saveMethod, flag ? JNI_TRUE : JNI_FALSE);
  JniUtil::clearException(env);
}

void ProfilingSessionHelper::writeEmptyJavaPart(DataWriter* out) {
  out->writeByte(0);
  out->writeU4(0);
  out->writeByte(0);
  out->writeByte(0);
  out->writeByte(0);
}

void ProfilingSessionHelper::finishJavaPart(DataWriter* out) {
  JNIEnv* env = out->getJNIEnv();
  bool saved = false;
  if (env != nullptr) {
    bindAnnotationHandler(env);
    jmethodID saveMethod = env->GetStaticMethodID(annotationHandlerClass, "finishSave", "()Z");
    KELMORANT_ASSERT(saveMethod != nullptr);
    saved = env->CallStaticBooleanMethod(annotationHandlerClass, saveMethod) == JNI_TRUE;
    // After an exception the returned boolean means nothing, so the save counts as failed.
    if (JniUtil::clearException(env)) saved = false;
  }
  struct stat info;
  // The order matters: info is filled only when stat succeeds, and the next test reads it only
  // when present is true.
  const bool present = saved && tmpFileName != nullptr && stat(tmpFileName, &info) == 0;
  // An empty plain file means that nothing was saved and is not logged. Anything other than a
  // plain file passes this test and is reported below.
  if (!present || (S_ISREG(info.st_mode) && info.st_size == 0)) {
    writeEmptyJavaPart(out);
    dropTempFile();
    return;
  }
  // Only a plain file holds a Java part: a directory in its place opens for
  // reading but reads nothing, and a pipe would block the build.
  FILE* file = S_ISREG(info.st_mode) ? fopen(tmpFileName, "rb") : nullptr;
  if (file == nullptr) {
    MessageUtil::message("ERROR: Could not open annotation temp file.");
    // Section 6 is read by every loader: it must hold a Java part.
    writeEmptyJavaPart(out);
    dropTempFile();
    return;
  }
  char chunk[JAVA_PART_CHUNK];
  size_t got;
  // A short read ends the loop: 20000 bytes arrive as 8192, 8192 and 3616. At exactly 16384 bytes,
  // a third read returns 0 and ends it.
  do {
    got = fread(chunk, 1, sizeof chunk, file);
    out->writeBuffered(chunk, static_cast<int>(got));
  } while (got == sizeof chunk);
  fclose(file);
  dropTempFile();
}
