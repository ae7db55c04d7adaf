/*
 * Gathers a snapshot's probe descriptions in a vector, from the legacy buffer or from the reader
 * depending on the version, and hands them to the Java half as one byte array. Size checks come
 * before the first JNI call, so bad or empty input never reaches Java. The class and method ids
 * are looked up on the first delivery.
 */
#include "shared/ProbeData.h"

#include <vector>

#include "dravencorc/io/DataOutput_dv.h"
#include "shared/DataReader.h"

#include "shared/JniUtil.h"
#include "shared/KelmorantAssert.h"
#include "shared/MessageUtil.h"

void ProbeData::initReferences(JNIEnv* env) {
  // The class is stored last, after the method ids, so finding it set means the lookups have
  // already been done.
  if (annotationHandlerClass != nullptr) return;
  jclass global = JniUtil::findGlobalClass(env, "com/kelmorant/agent/probe/AnnotationHandler");
  KELMORANT_ASSERT(global != nullptr && "annotationHandlerClassLocal");
  getTupleDataMethod = env->GetStaticMethodID(
      global, "getTupleData",
      "(Lcom/kelmorant/agent/probe/JavaCollector;Ljava/lang/String;[B)[Ljava/lang/Object;");
  KELMORANT_ASSERT(getTupleDataMethod != nullptr);
  getTelemetryDataMethod =
      env->GetStaticMethodID(global, "getTelemetryData", "(Lcom/kelmorant/agent/probe/JavaCollector;[B)Z");
  KELMORANT_ASSERT(getTelemetryDataMethod != nullptr);
  getMetaDataMethod =
      env->GetStaticMethodID(global, "getMetaData", "(Lcom/kelmorant/agent/probe/JavaCollector;Z)[B");
  KELMORANT_ASSERT(getMetaDataMethod != nullptr);
  putMetaDataMethod =
      env->GetStaticMethodID(global, "putMetaData", "(Lcom/kelmorant/agent/probe/JavaCollector;[BI)V");
  KELMORANT_ASSERT(putMetaDataMethod != nullptr);
  annotationHandlerClass = global;
}

void ProbeData::readProbeDescription(JNIEnv* env, jobject collector, DataReader* reader, int version,
                                     dravencor::DataOutput* legacy) {
  const int FIRST_INLINE_VERSION = 30;
  std::vector<jbyte> bytes;
  if (version < FIRST_INLINE_VERSION) {
    if (legacy == nullptr || legacy->getSize() < 1) return;
    bytes.assign(legacy->getBuffer(), legacy->getBuffer() + legacy->getSize());
  } else {
    const int size = reader->readU4(0);
    if (reader->getError() || size < 1) return;
    // A reader that knows its length says how much is left.
    const int left = reader->available();
    // A remainder of 0 or 1 is not taken as a known length; the size is then tested only by the
    // loop below, as bytes arrive.
    if (left > 1 && size > left) {
      MessageUtil::message("The probe descriptions (%d bytes) reach beyond their section; skipped.", size);
      return;
    }
    // Grown as the bytes arrive, so that a wrong size cannot ask for memory
    // the stream does not hold.
    const int CHUNK = 65536;
    for (int done = 0; done < size;) {
      // A size of 150000 is read as 65536, 65536 and 18928 bytes.
      const int wanted = size - done < CHUNK ? size - done : CHUNK;
      bytes.resize(static_cast<size_t>(done + wanted));
      // A short read drops what was gathered so far; Java gets the whole block or nothing.
      if (reader->readFully(bytes.data() + done, wanted) != wanted) return;
      done += wanted;
    }
  }
  // Tested only after the bytes were read, so the reader has moved past the block even when
  // nothing can be delivered.
  if (env == nullptr) return;
  initReferences(env);
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  KELMORANT_ASSERT(array != nullptr);
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), bytes.data());
  env->CallStaticVoidMethod(annotationHandlerClass, putMetaDataMethod, collector, array, static_cast<jint>(version));
  // An exception left pending from the Java call would disturb the caller's next JNI calls.
  JniUtil::clearException(env);
  // A local reference otherwise lives until control returns to Java, so repeated calls from one
  // native frame would pile up arrays.
  env->DeleteLocalRef(array);
}
