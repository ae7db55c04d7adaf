// The "demo" workload: a small shop. Two workers serve orders (nested calls,
// a recursive price rule, allocations, an inventory lock they contend for),
// a producer and a consumer pass orders through a channel (wait and notify),
// a sleeper sleeps, and "main" runs the main method until stopped.
#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "simvm/Host.h"
#include "simvm/SimVm.h"
#include "simvm/Workload.h"

namespace simvm {

namespace {

// The optional parts are positional, statics before instance fields, so a class with only instance
// fields passes an empty list for its statics.
ClassSpec classSpec(const std::string& name, std::vector<MethodSpec> methods, std::vector<FieldSpec> statics = {},
                    std::vector<FieldSpec> fields = {}, std::vector<std::string> interfaces = {}) {
  ClassSpec decl;
  decl.name = name;
  decl.methods = std::move(methods);
  decl.staticFields = std::move(statics);
  decl.instanceFields = std::move(fields);
  decl.interfaces = std::move(interfaces);
  return decl;
}

// The program on the VM's main thread sets up the shared objects and starts the other five
// threads. Each program loops until stop_ is set, and the simulated objects they share are reached
// through the members below.
class DemoWorkload : public Workload {
 public:
  void start(SimVm& vm) override {
    vm_ = &vm;
    declareClasses();
    inventoryLock_ = nullptr;
    Ticket mainDone = vm.mainThread().post([this](SimThread& t) { mainProgram(t); });
    mainDone_ = mainDone;
  }

  // stop_ has to be set first, since the programs end only when they see it. Waiting for main
  // comes next because mainProgram is what fills threads_; after that the list no longer grows and
  // can be walked.
  void stop() override {
    stop_ = true;
    mainDone_.wait();
    for (SimThread* t : threads_) t->end();
    threads_.clear();
  }

 private:
  void declareClasses() {
    if (vm_->findClass("java/lang/Thread") == nullptr) declareSystemClasses(*vm_);
    thread_ = vm_->findClass("java/lang/Thread");
    object_ = vm_->findClass("java/lang/Object");
    string_ = vm_->findClass("java/lang/String");
    runnable_ = declare(classSpec("java/lang/Runnable", {{"run", "()V", 0, 0}}));
    // The values the programs pass to setLine stay between the two numbers given here for the
    // method: main has 10 and 30 and uses 12, 14, 20 and 28. Keep both in step when changing
    // either.
    main_ = declare(classSpec("demo/Main", {{"main", "([Ljava/lang/String;)V", 10, 30, true}}));
    item_ = declare(classSpec("demo/Item", {{"<init>", "(Ljava/lang/String;I)V", 5, 9}, {"getPrice", "()I", 11, 13}},
                              {{"count", "I"}},
                              {{"name", "Ljava/lang/String;"}, {"price", "I"}, {"next", "Ldemo/Item;"}}));
    inventory_ = declare(classSpec("demo/Inventory",
                                   {{"lookup", "(Ljava/lang/String;)Ldemo/Item;", 8, 20}, {"add", "(Ldemo/Item;)V", 22, 30}},
                                   {{"instance", "Ldemo/Inventory;"}}, {{"items", "[Ldemo/Item;"}}));
    pricing_ = declare(classSpec("demo/Pricing", {{"fib", "(I)I", 3, 8, true}, {"discount", "(Ldemo/Item;)I", 10, 16, true}}));
    shop_ = declare(classSpec("demo/Shop", {{"serve", "(I)V", 12, 40}, {"price", "(Ldemo/Item;)I", 42, 50}}));
    channel_ = declare(classSpec("demo/Channel", {{"put", "(Ljava/lang/Object;)V", 6, 14}, {"take", "()Ljava/lang/Object;", 16, 28}},
                                 {}, {{"queue", "[Ljava/lang/Object;"}}));
    worker_ = declare(classSpec("demo/Worker", {{"run", "()V", 4, 20}}, {}, {{"shop", "Ldemo/Shop;"}},
                                {"java/lang/Runnable"}));
  }

  SimClass* declare(const ClassSpec& decl) {
    // A class the VM already has under this name is used as it is, and the given spec is then
    // ignored.
    if (SimClass* existing = vm_->findClass(decl.name)) return existing;
    return vm_->declareClass(decl);
  }

  SimThread& startThread(const std::string& name) {
    SimThread& t = vm_->startThread({name});
    threads_.push_back(&t);
    return t;
  }

  void mainProgram(SimThread& t) {
    for (SimClass* c : {runnable_, main_, item_, inventory_, pricing_, shop_, channel_, worker_}) t.loadClass(*c);
    t.enter(*main_->method("main"));
    t.setLine(12);
    // The three shared objects must exist before the first startThread below, because the other
    // programs read these members without a lock.
    inventoryLock_ = t.allocate(*inventory_);
    channelObject_ = t.allocate(*channel_);
    shopObject_ = t.allocate(*shop_);
    t.setLine(14);
    for (const char* name : {"worker-1", "worker-2"})
      startThread(name).post([this](SimThread& w) { workerProgram(w); });
    startThread("producer").post([this](SimThread& p) { producerProgram(p); });
    startThread("consumer").post([this](SimThread& c) { consumerProgram(c); });
    startThread("sleeper").post([this](SimThread& s) { sleeperProgram(s); });
    t.setLine(20);
    while (!stop_) sleep(t, 50);
    t.setLine(28);
    t.exit();
  }

  void sleep(SimThread& t, jlong ms) {
    // The frame makes the sleep happen inside Thread.sleep, called from whatever method the thread
    // is in.
    t.enter(*thread_->method("sleep"));
    t.sleep(ms);
    t.exit();
  }

  // A recursive price rule: nested frames of one method.
  int fib(SimThread& t, int n) {
    // Each call pushes its own frame, so the deepest stack has n frames for n of at least 1:
    // fib(3) enters fib(2), which enters fib(1), and the result is 2.
    t.enter(*pricing_->method("fib"));
    t.setLine(n < 2 ? 4 : 6);
    int r = n < 2 ? n : fib(t, n - 1) + fib(t, n - 2);
    t.exit();
    return r;
  }

  // One round nests serve and lookup under run, then serve, price, discount and fib. Its
  // allocations collect in garbage, which is handed to the VM in batches.
  void workerProgram(SimThread& t) {
    std::vector<jobjectID> garbage;
    SimMethod* run = worker_->method("run");
    int round = 0;
    jobjectID self = t.allocate(*worker_);
    // Slot numbers follow the order in which declareClasses lists the instance fields: slot 0 of a
    // Worker is shop, and an Item has name in 0 and price in 1.
    vm_->heap().setValue(self, 0, Value::object(shopObject_));
    t.enter(*run, self);
    while (!stop_) {
      t.setLine(8);
      t.enter(*shop_->method("serve"), shopObject_);
      t.setLine(15);
      // The inventory lock is held across a short sleep, so the workers contend for it.
      t.enter(*inventory_->method("lookup"));
      t.monitorEnter(inventoryLock_);
      jobjectID name = t.allocate(*string_);
      jobjectID chars = t.allocateArray(JVMPI_BYTE, 12);
      vm_->heap().setValue(name, 0, Value::object(chars));
      jobjectID item = t.allocate(*item_);
      vm_->heap().setValue(item, 0, Value::object(name));
      // Prices run from 100 to 149 and then repeat; round 53 gives 103.
      vm_->heap().setValue(item, 1, Value::of(static_cast<uint64_t>(100 + round % 50)));
      sleep(t, 2);
      t.monitorExit(inventoryLock_);
      t.exit();
      t.setLine(22);
      t.enter(*shop_->method("price"), shopObject_);
      t.enter(*pricing_->method("discount"));
      // The argument cycles through 8, 9 and 10, so the depth of the stack varies from round to
      // round.
      fib(t, 8 + round % 3);
      t.exit();
      jobjectID counts = t.allocateArray(JVMPI_INT, 16);
      jobjectID batch = t.allocateArray(JVMPI_CLASS, 4, item_);
      vm_->heap().setValue(batch, 0, Value::object(item));
      t.exit();
      t.exit();
      // The batch array goes in last, which makes it the survivor picked below. With five objects
      // a round, the limit of 100 is first reached after 20 rounds; later a kept survivor makes it
      // 101.
      garbage.insert(garbage.end(), {name, chars, item, counts, batch});
      if (garbage.size() >= 100) {
        // Keep one survivor and move it, free the rest.
        jobjectID survivor = garbage.back();
        // The survivor has to leave the list before collect, which is given the objects to free.
        garbage.pop_back();
        vm_->collect(garbage);
        garbage.clear();
        // The moved object is known by its new id from here on, so that id goes back into the
        // list; a null result is not kept.
        if (jobjectID moved = vm_->move(survivor)) garbage.push_back(moved);
      }
      ++round;
      sleep(t, 3);
    }
    t.exit();
    // The worker object is the receiver of the run frame, so it joins the garbage only after that
    // frame has been left.
    garbage.push_back(self);
    vm_->collect(garbage);
  }

  void producerProgram(SimThread& t) {
    int round = 0;
    while (!stop_) {
      t.enter(*channel_->method("put"), channelObject_);
      // Lengths go from 8 to 15 and start over; round 10 gives 10.
      jobjectID order = t.allocateArray(JVMPI_CHAR, 8 + round % 8);
      t.monitorEnter(channelObject_);
      // The order is queued and announced under the monitor the consumer holds while it tests the
      // queue, so it cannot arrive unnoticed between that test and the wait.
      queue_.push_back(order);
      t.notifyAll(channelObject_);
      t.monitorExit(channelObject_);
      t.exit();
      ++round;
      sleep(t, 7);
    }
  }

  void consumerProgram(SimThread& t) {
    while (!stop_) {
      t.enter(*channel_->method("take"), channelObject_);
      t.monitorEnter(channelObject_);
      // The queue is tested again after each wait, which may also end by its timeout. The 100 ms
      // limit lets the loop notice stop_ even when no further order is announced.
      while (queue_.empty() && !stop_) {
        t.setLine(20);
        t.enter(*object_->method("wait", "(J)V"), channelObject_);
        t.wait(channelObject_, 100);
        t.exit();
      }
      // One take empties the whole queue. Copying and clearing happen under the monitor, so the
      // producer cannot add an order between the two and have it lost; the orders are freed after
      // the monitor is released.
      std::vector<jobjectID> taken(queue_.begin(), queue_.end());
      queue_.clear();
      t.monitorExit(channelObject_);
      t.exit();
      vm_->collect(taken);
    }
  }

  void sleeperProgram(SimThread& t) {
    while (!stop_) sleep(t, 20);
  }

  SimVm* vm_ = nullptr;
  std::atomic<bool> stop_{false};
  Ticket mainDone_;
  std::vector<SimThread*> threads_;
  std::deque<jobjectID> queue_;  // guarded by the simulated channel monitor
  jobjectID inventoryLock_ = nullptr;
  jobjectID channelObject_ = nullptr;
  jobjectID shopObject_ = nullptr;
  SimClass *thread_ = nullptr, *object_ = nullptr, *string_ = nullptr, *runnable_ = nullptr, *main_ = nullptr,
           *item_ = nullptr, *inventory_ = nullptr, *pricing_ = nullptr, *shop_ = nullptr, *channel_ = nullptr,
           *worker_ = nullptr;
};

// Leaves the VM without any activity of its own: no classes, threads or allocations, and so
// nothing to stop.
class IdleWorkload : public Workload {
 public:
  void start(SimVm&) override {}
  void stop() override {}
};

}  // namespace

// An unknown name gives null, which the caller has to check. The alloc workload is not available
// by name here, since its own factory needs an object count and a plan path.
std::unique_ptr<Workload> makeWorkload(const std::string& name) {
  if (name == "demo") return std::make_unique<DemoWorkload>();
  if (name == "idle") return std::make_unique<IdleWorkload>();
  if (name == "stacks") return makeStacksWorkload();
  return nullptr;
}

}  // namespace simvm
