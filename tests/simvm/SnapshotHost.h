// The host as a front end's own process runs it to show a saved snapshot:
// the library is loaded but never started as an agent (no JVM_OnLoad, no
// VM events); a Java thread calls the loader's LoadPerformer.loadSnapshot,
// which reads the file and serves one front end on the port until it
// disconnects.
#pragma once

#include <atomic>
#include <string>

#include "simvm/Host.h"

namespace simvm {

// The mask a front end's loader passes: every part but the heap dump, and
// with a heap dump file the heap dump too.
constexpr int kLoadMask = 27;
constexpr int kLoadMaskWithHeapDump = 31;

// LoadPerformer.loadSnapshot(name, port, mask, null, heap dump name or
// null) on `env`, file names as zero-ended byte arrays: its answer (1 when
// a front end was served), or -1 when the class or method is missing or
// the call threw (the exception is described and cleared).
int callLoadSnapshot(JNIEnv* env, const std::string& path, int port, int mask, const std::string* heapDump);

// Runs the snapshot host (options.loadSnapshot, loadPort, heapDump): 0 once
// the front end was served and the loader returned, 1 when the VM or the
// library cannot be set up or the loader served no one, 128 + the signal
// after SIGINT or SIGTERM.
int runSnapshotHost(const HostOptions& options, const std::atomic<int>* signal);

}  // namespace simvm
