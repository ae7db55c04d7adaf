// The "alloc" workload: two threads allocate at scripted call stacks
// (Site.siteK, some through the base method Shape.make called on a
// subclass), instances of several classes and arrays of every kind, and
// GC cycles free and move some of them after each round. It starts once the
// agent has enabled OBJECT_ALLOC, logs "alloc workload settled" after its
// last round and then keeps its survivors and allocates no more.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simvm/Host.h"
#include "simvm/SimVm.h"
#include "simvm/Workload.h"

namespace simvm {

namespace {

constexpr int kThreads = 2;
constexpr int kSites = 4;
constexpr int kRound = 50;  // allocations between two collections

// One planned allocation.
struct Planned {
  int thread = 0;
  int site = 0;          // Site.site<K>
  bool viaMake = false;  // through Shape.make on the object's class
  std::string cls;       // class name, or the array kind ("int[]" ...)
  jint kind = JVMPI_NORMAL_OBJECT;
  jint length = 0;
  jint size = 0;
  bool freed = false;
  bool moved = false;
  jobjectID id = nullptr;
};

const char* const kArrayNames[] = {"java.lang.Object[]", "boolean[]", "byte[]", "char[]", "short[]",
                                   "int[]", "long[]", "float[]", "double[]"};
const jint kArrayKinds[] = {JVMPI_CLASS, JVMPI_BOOLEAN, JVMPI_BYTE, JVMPI_CHAR, JVMPI_SHORT,
                            JVMPI_INT, JVMPI_LONG, JVMPI_FLOAT, JVMPI_DOUBLE};
const jint kElementSizes[] = {8, 1, 1, 2, 2, 4, 8, 4, 8};

class AllocWorkload : public Workload {
 public:
  AllocWorkload(int objects, std::string planPath) : objects_(objects), planPath_(std::move(planPath)) {}

  void start(SimVm& vm) override {
    vm_ = &vm;
    declareClasses();
    plan();
    writePlan();
    driver_ = vm.mainThread().post([this](SimThread& t) { run(t); });
  }

  bool isSettled() const override { return settled_.load(); }

  void stop() override {
    stop_ = true;
    driver_.wait();
    for (SimThread* t : threads_) t->end();
    threads_.clear();
  }

 private:
  void declareClasses() {
    auto declare = [this](const std::string& name, const std::string& super, std::vector<MethodSpec> methods) {
      if (SimClass* existing = vm_->findClass(name)) return existing;
      ClassSpec decl;
      decl.name = name;
      if (!super.empty()) decl.superName = super;
      decl.methods = std::move(methods);
      return vm_->declareClass(decl);
    };
    std::vector<MethodSpec> sites;
    for (int k = 0; k < kSites; ++k) sites.push_back({"site" + std::to_string(k), "()V", 10 * k + 10, 10 * k + 19});
    site_ = declare("alloc/Site", "", sites);
    shape_ = declare("alloc/Shape", "", {{"make", "()V", 100, 110}});
    circle_ = declare("alloc/Circle", "alloc/Shape", {});
    square_ = declare("alloc/Square", "alloc/Shape", {});
    node_ = declare("alloc/Node", "", {});
  }

  SimClass* classNamed(const std::string& name) {
    if (name == "alloc.Circle") return circle_;
    if (name == "alloc.Square") return square_;
    return node_;
  }

  // A fixed plan, the same in every run for the same population.
  void plan() {
    const char* const instances[] = {"alloc.Circle", "alloc.Square", "alloc.Node"};
    const jint instanceSizes[] = {24, 32, 16};
    bool haveReceiver[kThreads][2] = {};
    for (int i = 0; i < objects_; ++i) {
      Planned p;
      p.thread = i % kThreads;
      p.site = (i / kThreads) % kSites;
      const int shape = i % 12;
      if (shape < 3) {
        p.cls = instances[shape];
        p.size = instanceSizes[shape];
        p.viaMake = shape < 2 && (i / 12) % 2 == 0 && haveReceiver[p.thread][shape];
      } else {
        const int a = shape - 3;
        p.cls = kArrayNames[a];
        p.kind = kArrayKinds[a];
        p.length = 1 + (i % 7);
        p.size = 16 + p.length * kElementSizes[a];
      }
      // Fates cut across the kinds: every kind has objects of each fate.
      p.freed = (i + i / 12) % 3 == 0;
      p.moved = !p.freed && (2 * i + i / 12) % 5 == 0;
      if (shape < 2 && !p.freed && !p.moved) haveReceiver[p.thread][shape] = true;
      planned_.push_back(p);
    }
  }

  void writePlan() {
    if (planPath_.empty()) return;
    FILE* out = std::fopen(planPath_.c_str(), "w");
    if (out == nullptr) return;
    for (const Planned& p : planned_) {
      std::fprintf(out, "%d Site.site%d%s %s %d %d %s\n", p.thread, p.site, p.viaMake ? ">Shape.make" : "",
                   p.cls.c_str(), p.length, p.size, p.freed ? "freed" : p.moved ? "moved" : "kept");
    }
    std::fclose(out);
  }

  void run(SimThread& main) {
    while (!stop_ && !vm_->isEnabled(JVMPI_EVENT_OBJECT_ALLOC)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (stop_) return;
    for (SimClass* c : {site_, shape_, circle_, square_, node_}) main.loadClass(*c);
    for (int t = 0; t < kThreads; ++t) threads_.push_back(&vm_->startThread({"alloc-" + std::to_string(t + 1)}));
    for (size_t from = 0; from < planned_.size() && !stop_; from += kRound) {
      const size_t to = std::min(planned_.size(), from + kRound);
      std::vector<Ticket> done;
      for (int t = 0; t < kThreads; ++t) {
        done.push_back(threads_[static_cast<size_t>(t)]->post([this, t, from, to](SimThread& self) {
          for (size_t i = from; i < to; ++i) {
            if (planned_[i].thread == t) allocate(self, planned_[i]);
          }
        }));
      }
      for (Ticket& d : done) d.wait();
      std::vector<jobjectID> freed;
      for (size_t i = from; i < to; ++i) {
        if (planned_[i].freed) freed.push_back(planned_[i].id);
      }
      vm_->collect(freed);
      for (size_t i = from; i < to; ++i) {
        if (planned_[i].moved) planned_[i].id = vm_->move(planned_[i].id);
      }
    }
    if (!stop_) {
      std::fprintf(stderr, "simvm> alloc workload settled\n");
      std::fflush(stderr);
      settled_ = true;
    }
  }

  void allocate(SimThread& self, Planned& p) {
    self.enter(*site_->method("site" + std::to_string(p.site)));
    if (p.kind == JVMPI_NORMAL_OBJECT) {
      SimClass* cls = classNamed(p.cls);
      jobjectID& receiver = receivers_[static_cast<size_t>(p.thread)][cls == circle_ ? 0 : 1];
      if (p.viaMake) {
        // The base method, called on an earlier object of the subclass.
        self.enter(*shape_->method("make"), receiver);
        p.id = self.allocate(*cls, p.size);
        self.exit();
      } else {
        p.id = self.allocate(*cls, p.size);
      }
      // Receivers are objects that keep their identity: neither freed nor moved.
      if (!p.freed && !p.moved && cls != node_) receiver = p.id;
    } else {
      p.id = self.allocateArray(p.kind, p.length, p.kind == JVMPI_CLASS ? node_ : nullptr, p.size);
    }
    self.exit();
  }

  SimVm* vm_ = nullptr;
  int objects_;
  std::string planPath_;
  std::vector<Planned> planned_;
  std::vector<SimThread*> threads_;
  jobjectID receivers_[kThreads][2] = {};  // per thread: a Circle and a Square
  SimClass* site_ = nullptr;
  SimClass* shape_ = nullptr;
  SimClass* circle_ = nullptr;
  SimClass* square_ = nullptr;
  SimClass* node_ = nullptr;
  Ticket driver_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> settled_{false};
};

}  // namespace

std::unique_ptr<Workload> makeAllocWorkload(int objects, const std::string& planPath) {
  return std::make_unique<AllocWorkload>(objects, planPath);
}

}  // namespace simvm
