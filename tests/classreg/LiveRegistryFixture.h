// A live class part in the simulated VM: the VM's class events reach it as
// the agent's event dispatch hands them on, and its monitors are the raw
// monitors of the simulated interface.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryFixtures.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "simvm/SimVm.h"

namespace classregtest {

// The live session with a class part and nothing else.
class RegistrySession : public LiveProfilingSession {
 public:
  LiveClassProfilingSession* installClassPart(JNIEnv* env) {
    LiveClassProfilingSession* part = new LiveClassProfilingSession(this, env);
    _classProfilingSession = part;
    return part;
  }
};

class LiveRegistry : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Declares a class of the simulated VM.
  simvm::SimClass* declare(const std::string& name, std::vector<simvm::MethodSpec> methods,
                           std::vector<simvm::FieldSpec> statics = {},
                           std::vector<simvm::FieldSpec> instances = {});
  // CLASS_LOAD of the class, reported by the loader thread.
  void load(simvm::SimClass* cls);
  void unload(simvm::SimClass* cls);
  // Every registered method record of that name.
  std::vector<MethodDesc*> recordsNamed(const std::string& name);
  size_t calls(const std::string& service) { return vm->log().count(service); }

  simvm::SimVm* vm = nullptr;
  simvm::SimThread* loader = nullptr;
  RegistrySession* session = nullptr;
  LiveClassProfilingSession* registry = nullptr;
};

}  // namespace classregtest
