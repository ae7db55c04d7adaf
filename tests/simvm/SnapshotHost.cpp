#include "simvm/SnapshotHost.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace simvm {

namespace {

void say(const std::string& text) {
  std::fprintf(stderr, "simvm> %s\n", text.c_str());
  std::fflush(stderr);
}

jbyteArray nameBytes(JNIEnv* env, const std::string& name) {
  const jsize length = static_cast<jsize>(name.size() + 1);
  jbyteArray bytes = env->NewByteArray(length);
  if (bytes) env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte*>(name.c_str()));
  return bytes;
}

bool clearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

}  // namespace

int callLoadSnapshot(JNIEnv* env, const std::string& path, int port, int mask, const std::string* heapDump) {
  jclass loader = env->FindClass("com/kelmorant/core/comm/internal/LoadPerformer");
  jmethodID load = loader ? env->GetStaticMethodID(loader, "loadSnapshot", "([BIILjava/lang/Object;[B)B") : nullptr;
  if (!load) {
    clearException(env);
    if (loader) env->DeleteLocalRef(loader);
    return -1;
  }
  jbyteArray name = nameBytes(env, path);
  jbyteArray dump = heapDump ? nameBytes(env, *heapDump) : nullptr;
  int result = -1;
  if (name && (!heapDump || dump)) {
    const jbyte answer = env->CallStaticByteMethod(loader, load, name, static_cast<jint>(port),
                                                   static_cast<jint>(mask), nullptr, dump);
    if (!env->ExceptionCheck()) result = answer;
  }
  clearException(env);
  if (name) env->DeleteLocalRef(name);
  if (dump) env->DeleteLocalRef(dump);
  env->DeleteLocalRef(loader);
  return result;
}

int runSnapshotHost(const HostOptions& o, const std::atomic<int>* signal) {
  SimVm::Options vmOptions;
  vmOptions.checkJni = o.checkJni;
  vmOptions.classPath = o.classPath;
  for (const std::string& p : SimVm::defaultClassPath()) vmOptions.classPath.push_back(p);
  std::string error;
  // Lives until the process ends, as in the other modes.
  SimVm* vm = SimVm::create(vmOptions, &error);
  if (!vm) {
    say("cannot create the VM: " + error);
    return 1;
  }
  if (!vm->loadAgent(o.agentPath, &error)) {
    say("cannot load the library " + o.agentPath + ": " + error);
    return 1;
  }
  ThreadSpec decl;
  decl.name = "_kelmorant_snapshot_loader";
  decl.announce = false;  // no agent runs to hear of it
  SimThread& loader = vm->startThread(decl);
  auto result = std::make_shared<std::atomic<int>>(-1);
  const std::string path = o.loadSnapshot, heapDump = o.heapDump;
  const int port = o.loadPort;
  const int mask = heapDump.empty() ? kLoadMask : kLoadMaskWithHeapDump;
  say("loading the snapshot " + path + " for a front end on port " + std::to_string(port));
  Ticket done = loader.post([=](SimThread& t) {
    result->store(callLoadSnapshot(t.env(), path, port, mask, heapDump.empty() ? nullptr : &heapDump));
  });
  while (!done.wait(Millis(50))) {
    if (signal && signal->load() != 0) {
      // The loader may wait for a connection that never comes: the process
      // ends under it, as a front end's process would end on a signal.
      say("exit " + std::to_string(128 + signal->load()));
      std::fflush(nullptr);
      std::_Exit(128 + signal->load());
    }
  }
  if (result->load() < 0) {
    say("LoadPerformer.loadSnapshot cannot be called");
    return 1;
  }
  say("loadSnapshot answered " + std::to_string(result->load()));
  const int status = result->load() == 1 ? 0 : 1;
  say("exit " + std::to_string(status));
  return status;
}

}  // namespace simvm
