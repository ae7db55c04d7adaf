// The probe answers that combine the Java half's probe data with the CPU
// part: probe telemetry through the probe temp file, and the payload hot
// spots' differential transfer.
#include <stdio.h>
#include <sys/stat.h>

#include "shared/AnnotationHotspots.h"
#include "shared/CpuProfilingSession.h"
#include "shared/DataWriter.h"
#include "shared/JniUtil.h"
#include "shared/MessageUtil.h"
#include "shared/ProbeData.h"

namespace {

const size_t COPY_CHUNK = 8192;

// Appends the whole file to the writer; false when it cannot be opened.
bool copyFile(const char* path, DataWriter* writer) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  writer->writeByte(1);
  char chunk[COPY_CHUNK];
  size_t read;
  while ((read = fread(chunk, 1, sizeof chunk, file)) > 0) writer->writeBuffered(chunk, static_cast<int>(read));
  fclose(file);
  return true;
}

}  // namespace

void CpuProfilingSession::handleCmdGetProbeTelemetryData(DataWriter* writer, DataReader*) {
  JNIEnv* env = writer->getJNIEnv();
  if (env != nullptr) prepareTempFileArray(env);
  // Without a temp file the Java half has nowhere to write to.
  if (env == nullptr || _probeTmpFileArray == nullptr) {
    writer->writeByte(0);
    return;
  }
  ProbeData::initReferences(env);
  const jboolean written = env->CallStaticBooleanMethod(ProbeData::annotationHandlerClass,
                                                        ProbeData::getTelemetryDataMethod, writer->getJavaObject(),
                                                        _probeTmpFileArray);
  const bool failed = JniUtil::clearException(env);
  struct stat info;
  if (!failed && written != JNI_FALSE && stat(_probeTmpFileName, &info) == 0 && info.st_size >= 1) {
    if (copyFile(_probeTmpFileName, writer)) return;
    MessageUtil::message("ERROR: Could not open probe temp file.");
  }
  writer->writeByte(0);
}

void CpuProfilingSession::writeProbeDescriptions(DataWriter* writer, bool forSnapshot) {
  JNIEnv* env = writer->getJNIEnv();
  if (env == nullptr) {
    writer->writeU4(0);
    return;
  }
  ProbeData::initReferences(env);
  jbyteArray bytes = static_cast<jbyteArray>(env->CallStaticObjectMethod(
      ProbeData::annotationHandlerClass, ProbeData::getMetaDataMethod, writer->getJavaObject(),
      static_cast<jboolean>(forSnapshot)));
  if (JniUtil::clearException(env) || bytes == nullptr) {
    if (bytes != nullptr) env->DeleteLocalRef(bytes);
    writer->writeU4(0);
    return;
  }
  const jsize length = env->GetArrayLength(bytes);
  jbyte* data = length > 0 ? env->GetByteArrayElements(bytes, nullptr) : nullptr;
  if (data == nullptr) {
    JniUtil::clearException(env);
    writer->writeU4(0);
  } else {
    writer->writeU4(length);
    writer->writeBuffered(data, length);
    env->ReleaseByteArrayElements(bytes, data, JNI_ABORT);
  }
  env->DeleteLocalRef(bytes);
}

void CpuProfilingSession::resetDifferentialDataTransfer(JNIEnv* env, jobject collector) {
  AnnotationHotspots::resetDifferentialDataTransfer(env, collector);
}
