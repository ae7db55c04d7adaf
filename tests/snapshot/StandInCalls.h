// The snapshot natives called as the Java half and the front end's loader
// call them: through the stand-in classes, with file names as byte arrays
// that end with a zero byte.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace snapshottest {

// Agent.addBookmark(text).
void addBookmark(JNIEnv* env, const std::string& text);
// ControllerImpl.saveSnapshot0(name, null, false).
void saveSnapshot(JNIEnv* env, const std::string& path);
// VedraskRecorder.createVedraskSnapshot(name, null, savePayloads, names).
bool createVedraskSnapshot(JNIEnv* env, const std::string& path, bool savePayloads,
                           const std::vector<std::string>& payloadNames);
// LoadPerformer.loadSnapshot(name, port, mask, null, heap-dump name or null).
int loadSnapshot(JNIEnv* env, const std::string& path, int port, int mask, const std::string* heapDump);

}  // namespace snapshottest
