#ifndef KELMORANT_SHARED_PROFILINGSESSIONHELPER_H
#define KELMORANT_SHARED_PROFILINGSESSIONHELPER_H

#include <jni.h>

class DataWriter;

// Static state shared by every session, and the Java part of a snapshot:
// the payload data the Java half's AnnotationHandler saves into a temporary
// file between startSave and finishSave, copied into section 6.
//
// One snapshot is built at a time (ProfilingSession::write serialises the
// builds), so the one temporary file name suffices.
class ProfilingSessionHelper {
 public:
  static const int JAVA_PART_CHUNK = 8192;  // bytes per read of the Java part's file

  // Option keep-temp-snapshots: temporary snapshot and dump files stay on disk.
  static inline bool keepTempSnapshots = false;
  // com/kelmorant/agent/probe/AnnotationHandler (global reference), bound on first use.
  static inline jclass annotationHandlerClass = nullptr;
  // The Java part's temporary file (owned, new[]); null between saves.
  static inline char* tmpFileName = nullptr;

  static bool isKeepTempSnapshots() { return keepTempSnapshots; }
  static void setKeepTempSnapshots(bool keep) { keepTempSnapshots = keep; }

  // Creates the Java part's temporary file ("kms") and hands its name, the
  // CPU-only flag and the payload names to AnnotationHandler.startSave.
  // Without an environment, or without a temporary file, the Java part stays
  // empty.
  static void startJavaPart(JNIEnv* env, bool cpuOnly, jobjectArray payloadNames);
  // AnnotationHandler.savePayloads(flag); nothing without an environment.
  static void savePayloads(JNIEnv* env, bool flag);
  // The body of section 6: AnnotationHandler.finishSave, then the bytes of
  // the file it filled, or the empty Java part (u1 0, u4 0, u1 0, u1 0, u1 0)
  // when it had nothing. When what is at the file's place cannot be opened
  // as a plain file, logs "ERROR: Could not open annotation temp file." and
  // writes the empty Java part. The file is removed and the name freed.
  static void finishJavaPart(DataWriter* out);
  static void writeEmptyJavaPart(DataWriter* out);

 private:
  // Binds the class once; its absence is a broken invariant of the Java half.
  static void bindAnnotationHandler(JNIEnv* env);
  // Removes the Java part's file (when it exists) and frees its name.
  static void dropTempFile();
};

#endif
