/*
 * Drives one agent library inside a simulated VM. create must succeed first, since the other steps
 * use the VM it stores. Start-up then goes through onLoad or javaHalfStartup, and
 * startJavaCommunication supplies the Java thread that serves front ends. Work for a VM thread is
 * either run, which waits for its end, or posted, which returns a ticket at once; calls that the
 * agent may hold are posted.
 */
#include "AgentInVm.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace agentcoretest {

namespace {

std::atomic<bool> s_created{false};

// Returns whether an exception was pending. It prints and clears it, because most JNI calls are
// not allowed while one is pending.
bool clearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// Agent.enterCommunication(new JavaCollector(), port) on the calling thread.
void enterCommunication(JNIEnv* env, int port) {
  jclass agent = env->FindClass("com/kelmorant/agent/Agent");
  jclass collector = env->FindClass("com/kelmorant/agent/probe/JavaCollector");
  // A failed assertion leaves only this helper; the thread's posted task then ends as if the call
  // had returned.
  ASSERT_TRUE(agent && collector);
  jmethodID enter = env->GetStaticMethodID(agent, "enterCommunication", "(Ljava/lang/Object;I)V");
  jmethodID init = env->GetMethodID(collector, "<init>", "()V");
  ASSERT_TRUE(enter && init);
  jobject communication = env->NewObject(collector, init);
  env->CallStaticVoidMethod(agent, enter, communication, static_cast<jint>(port));
  EXPECT_FALSE(clearException(env));
  env->DeleteLocalRef(communication);
  env->DeleteLocalRef(collector);
  env->DeleteLocalRef(agent);
}

}  // namespace

bool AgentInVm::create(std::string* error) {
  // The exchange marks the process as used even when a later step fails, so a failed create cannot
  // be retried in the same process.
  if (s_created.exchange(true)) {
    *error = "an agent was started in this process before; run each test case in its own process";
    return false;
  }
  vm_ = simvm::SimVm::create(simvm::SimVm::Options(), error);
  if (vm_ == nullptr) return false;
  vm_->log().setCapacity(200000);
  return vm_->loadAgent(KELMORANT_LIBRARY_PATH, error);
}

JNIEnv* AgentInVm::env() {
  void* env = nullptr;
  // GetEnv succeeds only on a thread that is already attached. Others are attached as daemons, so
  // they would not hold up a shutdown of the VM.
  if (vm_->realVm()->GetEnv(&env, JNI_VERSION_1_8) == JNI_OK) return static_cast<JNIEnv*>(env);
  vm_->realVm()->AttachCurrentThreadAsDaemon(&env, nullptr);
  return static_cast<JNIEnv*>(env);
}

jint AgentInVm::onLoad(const std::string& options) { return vm_->callOnLoad(options); }

simvm::Ticket AgentInVm::postInitDone() {
  vm_->announce(vm_->mainThread());
  // Posted rather than run, because the agent may hold main inside this event and the caller has
  // to go on to release it.
  return vm_->mainThread().post([](simvm::SimThread& t) { t.postEvent(JVMPI_EVENT_JVM_INIT_DONE); });
}

bool AgentInVm::javaHalfStartup(const std::string& options, int monitors) {
  bool ok = false;
  // run returns only when the closure has ended, so capturing the locals by reference is sound and
  // ok is final when it is read below.
  vm_->mainThread().run([&](simvm::SimThread& t) {
    JNIEnv* env = t.env();
    jclass manager = env->FindClass("com/kelmorant/agent/java/JavaAgentManager");
    jmethodID init0 = manager ? env->GetStaticMethodID(manager, "init0", "(Ljava/lang/String;[Ljava/lang/Object;)V")
                              : nullptr;
    if (!init0) {
      // A failed class or method lookup leaves its exception pending on main, where it would
      // disturb the next task.
      clearException(env);
      return;
    }
    jclass objectClass = env->FindClass("java/lang/Object");
    jmethodID objectInit = env->GetMethodID(objectClass, "<init>", "()V");
    jobjectArray locks = nullptr;
    // A count of 0 passes an empty array, -1 a null one.
    if (monitors >= 0) {
      locks = env->NewObjectArray(monitors, objectClass, nullptr);
      monitors_.clear();
      for (int i = 0; i < monitors; ++i) {
        jobject lock = env->NewObject(objectClass, objectInit);
        env->SetObjectArrayElement(locks, i, lock);
        // The global reference keeps the lock usable from other threads after this task; the local
        // one is dropped in each round so that they do not pile up.
        monitors_.push_back(env->NewGlobalRef(lock));
        env->DeleteLocalRef(lock);
      }
    }
    jstring text = env->NewStringUTF(options.c_str());
    env->CallStaticVoidMethod(manager, init0, text, locks);
    ok = !clearException(env);
  });
  return ok;
}

void AgentInVm::startJavaCommunication(int port) {
  simvm::ThreadSpec decl;
  decl.name = "_kelmorant_java_comm";
  decl.daemon = true;
  commThread_ = &vm_->startThread(decl);
  std::atomic<bool> started{false};
  // port is copied because the task outlives this function. started can be captured by reference
  // only because the loop below does not let the function return before the task has written it.
  commDone_ = commThread_->post([port, &started](simvm::SimThread& t) {
    started = true;
    enterCommunication(t.env(), port);
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Let the call reach the agent before the caller goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool AgentInVm::commThreadDone() const { return commThread_ != nullptr && commDone_.done(); }

void AgentInVm::enterCommunicationOnMain(int port) {
  vm_->mainThread().run([port](simvm::SimThread& t) { enterCommunication(t.env(), port); });
}

void AgentInVm::setVmIdentifier(long long id) {
  JNIEnv* e = env();
  jclass agent = e->FindClass("com/kelmorant/agent/Agent");
  jfieldID field = e->GetStaticFieldID(agent, "vmIdentifier", "J");
  e->SetStaticLongField(agent, field, static_cast<jlong>(id));
  e->DeleteLocalRef(agent);
}

}  // namespace agentcoretest
