/*
 * Runs a live class part against a simulated VM. SetUp creates the VM and the session, then routes
 * the VM's notify callback through a file-wide pointer to the class part. Tests declare classes
 * and have the loader thread load or unload them, which raises the events the class part handles.
 * TearDown cuts that route first, then checks the VM, and destroys it last.
 */
#include "LiveRegistryFixture.h"

#include "LiveProfilingInVm.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"
#include "simvm/VmChecks.h"

namespace classregtest {

namespace {

// NotifyEvent is a plain function pointer without a context argument, so the callback finds its
// target here. It is null outside a running test, and events are then dropped.
LiveClassProfilingSession* s_registry = nullptr;

// The class events as the agent's dispatch passes them to the class part.
void JNICALL notifyEvent(JVMPI_Event* event) {
  // The requested bit is read before it is masked out; with it still set, no case label below
  // would match.
  const bool requested = (event->event_type & JVMPI_REQUESTED_EVENT) != 0;
  event->event_type &= ~JVMPI_REQUESTED_EVENT;
  if (s_registry == nullptr) return;
  switch (event->event_type) {
    case JVMPI_EVENT_CLASS_LOAD:
      s_registry->handleClassLoad(event, requested);
      break;
    case JVMPI_EVENT_CLASS_UNLOAD:
      s_registry->handleClassUnload(event);
      break;
    case JVMPI_EVENT_CLASS_LOAD_HOOK:
      s_registry->handleClassLoadHook(event);
      break;
    case JVMPI_EVENT_OBJECT_MOVE:
      s_registry->handleObjectMove(event);
      break;
    default:
      break;
  }
}

}  // namespace

void LiveRegistry::SetUp() {
  std::string error;
  vm = simvm::SimVm::create(simvm::SimVm::Options(), &error);
  ASSERT_NE(vm, nullptr) << error;
  JVMPI_Interface* jvmpi = vm->jvmpi();
  agentcoretest::bindLiveProfiling(*vm, false);
  session = new RegistrySession();
  session->setSessionConfig(new SessionConfig());
  registry = session->installClassPart(nullptr);
  // Set before the events are enabled, so that the first one delivered already finds the class
  // part.
  s_registry = registry;
  jvmpi->NotifyEvent = &notifyEvent;
  for (jint event : {JVMPI_EVENT_CLASS_LOAD_HOOK, JVMPI_EVENT_CLASS_LOAD, JVMPI_EVENT_CLASS_UNLOAD,
                     JVMPI_EVENT_OBJECT_MOVE}) {
    ASSERT_EQ(jvmpi->EnableEvent(event, nullptr), JVMPI_SUCCESS);
  }
  loader = &vm->startThread({"loader"});
  // Drops the calls made by the setup, so that calls() counts only what the test itself causes.
  vm->log().clear();
}

void LiveRegistry::TearDown() {
  s_registry = nullptr;
  if (vm != nullptr) {
    vm->jvmpi()->NotifyEvent = nullptr;
    // TearDown also runs after a failed SetUp, hence the null check on vm. The checks need the VM,
    // so they come before destroy().
    simvm::expectNoProblemsOrWarnings(*vm);
    EXPECT_EQ(vm->gcDisableDepth(), 0);
  }
  delete session;  // the class part with it
  agentcoretest::unbindLiveProfiling();
  if (vm != nullptr) vm->destroy();
}

simvm::SimClass* LiveRegistry::declare(const std::string& name, std::vector<simvm::MethodSpec> methods,
                                       std::vector<simvm::FieldSpec> statics,
                                       std::vector<simvm::FieldSpec> instances) {
  simvm::ClassSpec decl;
  decl.name = name;
  decl.superName = "";
  decl.methods = std::move(methods);
  decl.staticFields = std::move(statics);
  decl.instanceFields = std::move(instances);
  std::string error;
  simvm::SimClass* cls = vm->declareClass(decl, &error);
  EXPECT_NE(cls, nullptr) << error;
  return cls;
}

void LiveRegistry::load(simvm::SimClass* cls) {
  loader->run([cls](simvm::SimThread& self) { self.loadClass(*cls); });
}

void LiveRegistry::unload(simvm::SimClass* cls) {
  loader->run([cls](simvm::SimThread& self) { self.unloadClass(*cls); });
}

std::vector<MethodDesc*> LiveRegistry::recordsNamed(const std::string& name) {
  std::vector<MethodDesc*> found;
  for (MethodDesc* m : registry->getMethodDescList()) {
    // Null entries and records without a name are skipped; the comparison is by text, not by
    // pointer.
    if (m != nullptr && m->methodName != nullptr && name == m->methodName) found.push_back(m);
  }
  return found;
}

}  // namespace classregtest
