// The thread recorder against a plain reference recorder written here:
// random event scripts (entries, exact exits, exceptions unwinding to a
// frame below, deep recursion, callees among many siblings, several threads
// interleaved) under a manual clock. After every few events, and at the
// end, each thread's tree must equal the reference's: the same nodes in the
// same list order with the same counts and inclusive times, read through
// the values views read and through the tree record that snapshots and the
// swap file hold.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "CpuTestSupport.h"
#include "shared/CharVectorDataWriter.h"

namespace {

using cputest::ManualClocks;
using cputest::Methods;
using cputest::TestSession;

// The tree as the recorder is meant to keep it: every interval is added to
// the node it was spent in and to each of its ancestors at once.
struct RefNode {
  MethodDesc* method = nullptr;
  RefNode* parent = nullptr;
  long long value = 0;
  unsigned int count = 0;
  std::vector<std::unique_ptr<RefNode>> children;  // newest first
};

class ReferenceRecorder {
 public:
  void enter(MethodDesc* method, long long now) {
    book(now);
    RefNode* child = nullptr;
    for (auto& candidate : _current->children) {
      if (candidate->method == method) child = candidate.get();
    }
    if (child == nullptr) {
      _current->children.insert(_current->children.begin(), std::make_unique<RefNode>());
      child = _current->children.front().get();
      child->method = method;
      child->parent = _current;
    }
    ++child->count;
    _current = child;
    _frames.push_back(method);
  }
  void exit(long long now) {
    book(now);
    _current = _current->parent;
    _frames.pop_back();
  }
  const std::vector<MethodDesc*>& frames() const { return _frames; }
  const RefNode& root() const { return _root; }

 private:
  void book(long long now) {
    if (_last >= 0) {
      for (RefNode* node = _current; node != nullptr; node = node->parent) node->value += now - _last;
    }
    _last = now;
  }

  RefNode _root;
  RefNode* _current = &_root;
  std::vector<MethodDesc*> _frames;
  long long _last = -1;
};

// "name(count,value)[children]", as cputest::render writes the agent's tree.
std::string render(const RefNode& node) {
  std::string text = node.method == nullptr ? "root" : node.method->getMethodName();
  text += "(" + std::to_string(node.count) + "," + std::to_string(node.value) + ")";
  if (!node.children.empty()) {
    text += "[";
    for (size_t i = 0; i < node.children.size(); ++i) {
      if (i > 0) text += " ";
      text += render(*node.children[i]);
    }
    text += "]";
  }
  return text;
}

// The reference tree as agent nodes, list order kept (addChild prepends).
void copyInto(const RefNode& from, CallStackTree* to, InstancePool<CallStackTree>* pool) {
  to->setValue(from.value);
  to->setSecondValue(from.count);
  for (auto it = from.children.rbegin(); it != from.children.rend(); ++it) {
    copyInto(**it, to->addChild((*it)->method, 0, pool), pool);
  }
}

// The tree record without node ids (the copies' nodes differ), with the
// method, line, time and count of every node.
std::vector<char> record(const CallStackTree* root) {
  CharVectorDataWriter out(nullptr, nullptr);
  root->write(&out, CallStackTree::FLAGS_ALLOCATION_TREE);
  out.flush();
  return out.getBytes();
}

struct Script {
  const char* name;
  unsigned int seed;
  int threads;
  int methods;      // distinct methods the entries choose from
  int steps;
  int maxDepth;     // entries beyond it turn into exits
  int recursePct;   // share of entries that call the top method again
  int throwPct;     // share of events that unwind to a frame below
};

void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

class RecorderDifferentialTest : public ::testing::TestWithParam<Script> {
 protected:
  struct Recorded {
    std::unique_ptr<LiveThreadManager> agent;
    ReferenceRecorder reference;
  };

  void expectEqual(Recorded& thread, int step) {
    CallStackTree* root = thread.agent->getCallStackTree(false, false);
    ASSERT_EQ(cputest::render(root), render(thread.reference.root())) << "after step " << step;
    InstancePool<CallStackTree> pool;
    CallStackTree* expected = cputest::newRoot(&pool);
    copyInto(thread.reference.root(), expected, &pool);
    EXPECT_EQ(record(root), record(expected)) << "after step " << step;
    expected->freeAll(&pool);
  }

  ManualClocks clocks_;
  TestSession session_;
  Methods methods_;
};

TEST_P(RecorderDifferentialTest, TreesAndTimesEqualTheReference) {
  const Script& script = GetParam();
  std::mt19937 random(script.seed);
  auto chance = [&random](int pct) { return static_cast<int>(random() % 100) < pct; };
  std::vector<MethodDesc*> methods;
  for (int i = 0; i < script.methods; ++i) methods.push_back(methods_.get("m" + std::to_string(i)));
  std::vector<Recorded> threads(static_cast<size_t>(script.threads));
  for (Recorded& thread : threads) {
    thread.agent.reset(new LiveThreadManager(session_.get(), nullptr, nullptr));
    thread.agent->setInstrumentationRecord(true);
  }

  for (int step = 1; step <= script.steps; ++step) {
    Recorded& thread = threads[random() % threads.size()];
    ReferenceRecorder& reference = thread.reference;
    const std::vector<MethodDesc*>& frames = reference.frames();
    clocks_.advance(static_cast<long long>(random() % 40));
    const int depth = static_cast<int>(frames.size());
    if (depth > 1 && chance(script.throwPct)) {
      // Caught in a method below the top: its topmost frame stays, every
      // frame above that one exits now.
      MethodDesc* handler = frames[random() % static_cast<size_t>(depth - 1)];
      size_t catcher = frames.size() - 1;
      while (frames[catcher] != handler) --catcher;
      thread.agent->methodExceptionHandler(nullptr, handler, 0);
      while (reference.frames().size() > catcher + 1) reference.exit(clocks_.now());
    } else if (depth > 0 && (depth >= script.maxDepth || chance(45))) {
      thread.agent->methodExit(nullptr, frames.back(), 0, true);
      reference.exit(clocks_.now());
    } else {
      MethodDesc* callee = depth > 0 && chance(script.recursePct) ? frames.back()
                                                                  : methods[random() % methods.size()];
      thread.agent->methodEntry(nullptr, callee, 0, 0, false, true);
      reference.enter(callee, clocks_.now());
    }
    ASSERT_EQ(thread.agent->getDepth(), static_cast<int>(reference.frames().size())) << "after step " << step;
    if (step % 97 == 0) expectEqual(thread, step);
  }
  for (Recorded& thread : threads) expectEqual(thread, script.steps);
}

const Script kScripts[] = {
    {"ShallowFewMethods", 1, 1, 4, 3000, 6, 0, 0},
    {"ManySiblings", 2, 1, 600, 6000, 4, 0, 0},
    {"DeepRecursion", 3, 1, 3, 6000, 1500, 90, 0},
    {"ExceptionsUnwinding", 4, 1, 12, 5000, 40, 20, 15},
    {"SeveralThreadsInterleaved", 5, 4, 20, 8000, 60, 10, 5},
    {"EverythingMixed", 6, 3, 300, 10000, 400, 40, 8},
};

INSTANTIATE_TEST_SUITE_P(Scripts, RecorderDifferentialTest, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

}  // namespace
