// The "stacks" workload: threads whose stacks a sampler can predict. "fixed"
// keeps one stack and holds a lock; "switcher" swaps its top two frames
// every 50 ms; "blocked" waits for fixed's lock the whole time; "sleeper"
// sits in Thread.sleep; "main" runs below two launcher frames and reports
// itself through Agent.agentMainThreadStarted. The busy threads answer
// ThreadHasRun true.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "simvm/Host.h"
#include "simvm/SimVm.h"
#include "simvm/Workload.h"

namespace simvm {

namespace {

const Millis SWITCH_PERIOD(50);
const Millis BUSY_STEP(1);

ClassSpec classSpec(const std::string& name, const std::vector<std::string>& methods, jint firstLine) {
  ClassSpec decl;
  decl.name = name;
  jint line = firstLine;
  for (const std::string& m : methods) {
    decl.methods.push_back(MethodSpec{m, "()V", line, line + 8});
    line += 10;
  }
  return decl;
}

class StacksWorkload : public Workload {
 public:
  void start(SimVm& vm) override {
    vm_ = &vm;
    declareClasses();
    vm.mainThread().run([this](SimThread& t) {
      for (SimClass* c : classes_) t.loadClass(*c);
    });

    SimThread& fixed = startThread("fixed");
    fixed.run([this](SimThread& t) {
      lock_ = t.allocate(*find("stacks/Lock"));
      t.monitorEnter(lock_);
      enter(t, {"stacks/Fixed.run", "stacks/Fixed.work", "stacks/Fixed.spin"});
    });
    done_.push_back(fixed.post([this](SimThread& t) {
      spin(t, [] {});
      exitAll(t);
      t.monitorExit(lock_);
    }));

    SimThread& blocked = startThread("blocked");
    done_.push_back(blocked.post([this](SimThread& t) {
      enter(t, {"stacks/Blocked.run", "stacks/Blocked.acquire"});
      t.monitorEnter(lock_);
      t.monitorExit(lock_);
      exitAll(t);
    }));
    // The lock is contended before anything is sampled: the blocked thread never runs sampled.
    blocked.waitForState(SimThread::State::kBlocked, Millis(10000));

    // Every stack is in place when start returns.
    SimThread& switcher = startThread("switcher");
    switcher.run([this](SimThread& t) {
      enter(t, {"stacks/Switcher.run", "stacks/Switcher.loop", "stacks/Switcher.left", "stacks/Switcher.leftInner"});
    });
    done_.push_back(switcher.post([this](SimThread& t) {
      bool left = true;
      auto next = std::chrono::steady_clock::now() + SWITCH_PERIOD;
      spin(t, [&] {
        if (std::chrono::steady_clock::now() < next) return;
        next += SWITCH_PERIOD;
        t.exit();
        t.exit();
        left = !left;
        enter(t, left ? std::vector<std::string>{"stacks/Switcher.left", "stacks/Switcher.leftInner"}
                      : std::vector<std::string>{"stacks/Switcher.right", "stacks/Switcher.rightInner"});
      });
      exitAll(t);
    }));

    SimThread& sleeper = startThread("sleeper");
    sleeper.run([this](SimThread& t) { enter(t, {"stacks/Sleeper.run", "java/lang/Thread.sleep"}); });
    done_.push_back(sleeper.post([this](SimThread& t) {
      while (!stop_) t.sleep(20);
      exitAll(t);
    }));

    // main is reported too.
    SimThread& main = vm.mainThread();
    main.setHasRun(true);
    main.run([this](SimThread& t) {
      enter(t, {"stacks/Launcher.launch", "stacks/Launcher.invoke", "stacks/Main.main"});
      reportMainThread(t.env());
      enter(t, {"stacks/Main.loop"});
    });
    mainDone_ = main.post([this](SimThread& t) {
      spin(t, [] {});
      exitAll(t);
    });
  }

  void stop() override {
    stop_ = true;
    mainDone_.wait();
    for (const Ticket& done : done_) done.wait();
    for (SimThread* t : threads_) t->end();
    threads_.clear();
    done_.clear();
  }

 private:
  void declareClasses() {
    if (vm_->findClass("java/lang/Thread") == nullptr) declareSystemClasses(*vm_);
    const ClassSpec specs[] = {
        classSpec("stacks/Lock", {"hold"}, 5),
        classSpec("stacks/Fixed", {"run", "work", "spin"}, 10),
        classSpec("stacks/Switcher", {"run", "loop", "left", "leftInner", "right", "rightInner"}, 10),
        classSpec("stacks/Blocked", {"run", "acquire"}, 10),
        classSpec("stacks/Sleeper", {"run"}, 10),
        classSpec("stacks/Launcher", {"launch", "invoke"}, 10),
        classSpec("stacks/Main", {"main", "loop"}, 10),
    };
    for (const ClassSpec& declared : specs) {
      SimClass* cls = vm_->findClass(declared.name);
      if (cls == nullptr) cls = vm_->declareClass(declared);
      if (cls != nullptr) classes_.push_back(cls);
    }
  }

  SimClass* find(const std::string& name) const { return vm_->findClass(name); }

  SimThread& startThread(const std::string& name) {
    SimThread& t = vm_->startThread({name});
    t.setHasRun(true);
    threads_.push_back(&t);
    return t;
  }

  // Pushes "pkg/Class.method" frames in order.
  void enter(SimThread& t, const std::vector<std::string>& frames) {
    for (const std::string& qualified : frames) {
      const size_t dot = qualified.rfind('.');
      SimClass* cls = find(qualified.substr(0, dot));
      const SimMethod* m = cls != nullptr ? cls->method(qualified.substr(dot + 1)) : nullptr;
      if (m != nullptr) t.enter(*m);
    }
  }

  static void exitAll(SimThread& t) {
    while (t.depth() > 0) t.exit();
  }

  // Runs until stopped, honouring suspension at every step; `each` may
  // change the stack between steps.
  template <class Each>
  void spin(SimThread& t, Each each) {
    while (!stop_) {
      t.checkpoint();
      each();
      std::this_thread::sleep_for(BUSY_STEP);
    }
  }

  // The Java half's report that this thread runs the application's main method.
  static void reportMainThread(JNIEnv* env) {
    jclass agent = env->FindClass("com/kelmorant/agent/Agent");
    jmethodID report = agent != nullptr ? env->GetStaticMethodID(agent, "agentMainThreadStarted", "()V") : nullptr;
    if (report != nullptr) env->CallStaticVoidMethod(agent, report);
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (agent != nullptr) env->DeleteLocalRef(agent);
  }

  SimVm* vm_ = nullptr;
  std::atomic<bool> stop_{false};
  jobjectID lock_ = nullptr;
  std::vector<SimClass*> classes_;
  std::vector<SimThread*> threads_;
  std::vector<Ticket> done_;
  Ticket mainDone_;
};

}  // namespace

std::unique_ptr<Workload> makeStacksWorkload() { return std::make_unique<StacksWorkload>(); }

}  // namespace simvm
