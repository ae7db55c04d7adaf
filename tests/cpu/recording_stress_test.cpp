// The recording threads and the front end at once: the built library in the
// simulated VM under full instrumentation, eight simulated threads entering
// and leaving deep and wide recursions while the test front end asks for the
// invocation tree (41), switches CPU recording off and on (38), sets the
// parameters again (1), lists the threads (11) and saves snapshots (32) in a
// loop. Every answer must be whole and decodable. While recording toggles,
// the trees can only be checked against what the threads did at most; once
// recording stays on, the threads' known calls give exact totals per path,
// thread by thread and merged, and the last snapshot loads through the
// front end's loader. Each thread's rounds are paced by the front end's
// loop, so the two always overlap and the run ends after a fixed amount of
// work. The agent keeps process-wide state: ctest runs the case in a
// process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AgentInVmTest.h"
#include "StandInCalls.h"
#include "frontend/Client.h"
#include "frontend/Gzip.h"
#include "frontend/MethodNames.h"
#include "frontend/Snapshot.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/LoadData.h"
#include "frontend/answers/SaveSnapshot.h"
#include "frontend/answers/ThreadDescriptions.h"

namespace {

using namespace agentcoretest;
using frontend::UpdateNode;

const char* const kConfiguration =
    "<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\"/></config>";
const int kThreads = 8;
const int kWideCallees = 48;
const char* const kRun = "stress.Worker.run";
const char* const kRecurse = "stress.Deep.recurse";

std::string wideName(int j) {
  return std::string("m") + static_cast<char>('0' + j / 10) + static_cast<char>('0' + j % 10);
}
std::string wideMethod(int j) { return "stress.Wide." + wideName(j); }

// What one thread does in each round: Worker.run calls every wide callee
// `calls` times, then recurses `depth` frames deep, and the deepest frame
// calls every wide callee `calls` times again.
struct Script {
  std::string thread;
  int depth;
  int calls;
};

Script scriptOf(int k) { return Script{"stress-" + std::to_string(k + 1), 200 + 100 * k, 1 + k % 3}; }

// The tree that rounds of scripts imply: a node's name and invocation
// count; `perCall` is the most calls one invocation of the parent makes of
// it in any script.
struct Shape {
  std::string name;
  uint64_t count = 0;
  uint64_t perCall = 0;
  std::vector<Shape> children;

  Shape& child(const std::string& childName, uint64_t calls) {
    for (Shape& c : children) {
      if (c.name == childName) {
        c.perCall = std::max(c.perCall, calls);
        return c;
      }
    }
    children.push_back(Shape{childName, 0, calls, {}});
    return children.back();
  }
  const Shape* find(const std::string& childName) const {
    for (const Shape& c : children) {
      if (c.name == childName) return &c;
    }
    return nullptr;
  }
};

void addWide(Shape& parent, const Script& s, uint64_t rounds) {
  for (int j = 0; j < kWideCallees; ++j) {
    parent.child(wideMethod(j), static_cast<uint64_t>(s.calls)).count += rounds * static_cast<uint64_t>(s.calls);
  }
}

void addScript(Shape& root, const Script& s, uint64_t rounds) {
  Shape& run = root.child(kRun, 1);
  run.count += rounds;
  addWide(run, s, rounds);
  Shape* at = &run;
  for (int d = 0; d < s.depth; ++d) {
    at = &at->child(kRecurse, 1);
    at->count += rounds;
  }
  addWide(*at, s, rounds);
}

// Lets the threads start a round only once the front end has got through
// enough of its loop, so that every phase has commands and recording
// threads at the same time; open() lets everything through.
class Pace {
 public:
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (laps_ != kOpen) laps_ = 0;
  }
  void lap() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (laps_ != kOpen) ++laps_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    laps_ = kOpen;
    changed_.notify_all();
  }
  void waitFor(int laps) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return laps_ >= laps; });
  }

 private:
  static constexpr int kOpen = std::numeric_limits<int>::max();
  std::mutex mutex_;
  std::condition_variable changed_;
  int laps_ = 0;
};

class RecordingStress : public AgentInVmTest {
 protected:
  // Rounds a thread runs for each lap of the front end's loop.
  static constexpr int kRoundsPerLap = 3;

  void SetUp() override {
    tmpDir = makeTempDir("stress");
    ASSERT_FALSE(tmpDir.empty());
    setenv("TMPDIR", tmpDir.c_str(), 1);  // the snapshots' temporary files
    ASSERT_NO_FATAL_FAILURE(createAgent());
    ASSERT_NO_FATAL_FAILURE(startListening());
    ASSERT_NO_FATAL_FAILURE(connect(client));
    ASSERT_NO_FATAL_FAILURE(applyConfiguration(client, kConfiguration));
    ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
    ASSERT_NO_FATAL_FAILURE(declareClasses());
    for (int k = 0; k < kThreads; ++k) {
      scripts.push_back(scriptOf(k));
      threads.push_back(&agent.vm().startThread({scripts.back().thread}));
    }
  }

  void TearDown() override {
    pace.open();  // a failed front end must not leave the threads waiting
    for (simvm::Ticket& t : running) t.wait();
    for (simvm::SimThread* t : threads) t->end();
    AgentInVmTest::TearDown();
  }

  void declareClasses() {
    const auto declare = [&](const std::string& name, const std::vector<std::string>& methods) {
      simvm::ClassSpec decl;
      decl.name = name;
      for (size_t i = 0; i < methods.size(); ++i) {
        const jint line = static_cast<jint>(10 + 10 * i);
        decl.methods.push_back({methods[i], "()V", line, line + 8});
      }
      std::string error;
      simvm::SimClass* cls = agent.vm().declareClass(decl, &error);
      EXPECT_NE(cls, nullptr) << error;
      return cls;
    };
    std::vector<std::string> wide;
    for (int j = 0; j < kWideCallees; ++j) wide.push_back(wideName(j));
    worker = declare("stress/Worker", {"run"});
    deep = declare("stress/Deep", {"recurse"});
    wideClass = declare("stress/Wide", wide);
    ASSERT_TRUE(worker && deep && wideClass);
    for (int j = 0; j < kWideCallees; ++j) wideMethods.push_back(wideClass->method(wideName(j)));
    agent.vm().mainThread().run([&](simvm::SimThread& self) {
      for (simvm::SimClass* c : {worker, deep, wideClass}) self.loadClass(*c);
    });
  }

  void callWide(simvm::SimThread& t, const Script& s) {
    for (const simvm::SimMethod* m : wideMethods) {
      for (int c = 0; c < s.calls; ++c) {
        t.enter(*m);
        t.exit();
      }
    }
  }
  void recurse(simvm::SimThread& t, const Script& s, int left) {
    t.enter(*deep->method("recurse"));
    if (left > 1) {
      recurse(t, s, left - 1);
    } else {
      callWide(t, s);
    }
    t.exit();
  }
  // Each thread runs its rounds, kRoundsPerLap for each lap of the front end.
  void startRounds(int rounds) {
    pace.reset();
    running.clear();
    for (int k = 0; k < kThreads; ++k) {
      const Script s = scripts[static_cast<size_t>(k)];
      running.push_back(threads[static_cast<size_t>(k)]->post([this, s, rounds](simvm::SimThread& t) {
        for (int r = 0; r < rounds; ++r) {
          pace.waitFor(r / kRoundsPerLap);
          t.enter(*worker->method("run"));
          callWide(t, s);
          recurse(t, s, s.depth);
          t.exit();
        }
      }));
    }
  }
  bool roundsDone() const {
    return std::all_of(running.begin(), running.end(), [](const simvm::Ticket& t) { return t.done(); });
  }
  // The front end's laps until every thread ran its rounds.
  int loopUntilRoundsDone(const std::function<void()>& lap) {
    int laps = 0;
    while (!roundsDone()) {
      lap();
      if (::testing::Test::HasFatalFailure()) {
        pace.open();  // the threads finish their rounds unpaced
        break;
      }
      pace.lap();
      ++laps;
    }
    for (simvm::Ticket& t : running) t.wait();
    return laps;
  }
  Shape expected(int rounds, const std::vector<int>& which) const {
    Shape root{"the root", 0, 0, {}};
    for (int k : which) addScript(root, scripts[static_cast<size_t>(k)], static_cast<uint64_t>(rounds));
    return root;
  }
  static std::vector<int> allThreads() {
    std::vector<int> all;
    for (int k = 0; k < kThreads; ++k) all.push_back(k);
    return all;
  }

  // --- The front end's commands; each answer must be whole and decodable.
  UpdateNode tree(const std::vector<uint64_t>& ids = {}) {
    frontend::InvocationTreeRequest request;
    request.view.threads = ids;
    request.maxLevels = 10001;  // every node with a count, even without time
    auto answer = client.ask<frontend::InvocationTreeAnswer>(request.encode());
    EXPECT_TRUE(answer) << "41: " << client.error();
    if (!answer) return UpdateNode();
    names.add(answer->methods, answer->classes);
    EXPECT_TRUE(answer->tree) << "41 answered no CPU data";
    return answer->tree.value_or(UpdateNode());
  }
  frontend::ThreadDescriptionsAnswer threadList() {
    auto answer = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
    EXPECT_TRUE(answer) << "11: " << client.error();
    if (!answer) return frontend::ThreadDescriptionsAnswer();
    names.add(answer->methods, answer->classes);
    for (const Script& s : scripts) EXPECT_EQ(answer->named(s.thread).size(), 1u) << s.thread;
    return *answer;
  }
  // The stream of command 32, checked by the front end's reader.
  std::vector<uint8_t> snapshot() {
    auto answer = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(false));
    EXPECT_TRUE(answer) << "32: " << client.error();
    if (!answer) return {};
    EXPECT_EQ(answer->status, 1u);
    std::string error;
    std::optional<frontend::Snapshot> parsed = frontend::Snapshot::parse(answer->stream, error);
    EXPECT_TRUE(parsed) << error;
    if (!parsed) return {};
    EXPECT_TRUE(parsed->verify(error)) << error;
    EXPECT_EQ(parsed->streamLength, answer->stream.size());
    ++snapshots;
    return answer->stream;
  }
  // The stream saved as a file is loaded by the front end's loader
  // (LoadPerformer.loadSnapshot on a thread of its own, serving one
  // connection) without a failure, and its answers decode.
  void load(const std::vector<uint8_t>& stream) {
    const std::string path = tmpDir + "/stress.kms";
    ASSERT_TRUE(frontend::gzipFile(path, stream));
    const int loaderPort = freePort();
    simvm::Ticket loaded = agent.vm().startThread({"loader"}).post([path, loaderPort](simvm::SimThread& self) {
      EXPECT_EQ(snapshottest::loadSnapshot(self.env(), path, loaderPort, 2, nullptr), 1);
    });
    frontend::Client loader;
    connect(loader, loaderPort);
    auto reply = loader.request(frontend::LoadDataAnswer::kCommand);
    EXPECT_TRUE(reply) << "33: " << loader.error();
    if (reply) {
      std::optional<frontend::LoadDataAnswer> data = frontend::LoadDataAnswer::parse(reply->body);
      ASSERT_TRUE(data);
      EXPECT_EQ(data->result, 37);
      EXPECT_FALSE(data->failed);
    }
    frontend::InvocationTreeRequest request;
    request.maxLevels = 10001;
    auto loadedTree = loader.ask<frontend::InvocationTreeAnswer>(request.encode());
    EXPECT_TRUE(loadedTree) << "41: " << loader.error();
    if (loadedTree) {
      // The threads' recorded calls came along in the CPU section.
      EXPECT_TRUE(loadedTree->tree && !loadedTree->tree->children.empty()) << "the loaded snapshot has no CPU data";
    }
    EXPECT_TRUE(loader.close());
    EXPECT_TRUE(loaded.wait(simvm::Millis(60000)));
  }

  // --- Checks of a tree against the scripts' shape.
  std::string nameOf(const UpdateNode& node) const { return names.of(node.method); }

  // The checks walk the trees with a stack of their own: the trees are
  // hundreds of levels deep, too deep for a recursion of assertions on a
  // thread's stack under the sanitizers. Each check ends at its first
  // failure; `check` answers whether a node's children passed.
  template <class Check>
  static bool walkWithShape(const UpdateNode& root, const Shape& shape, const frontend::MethodNames& described,
                            Check check) {
    struct Pending {
      const UpdateNode* node;
      const Shape* shape;
      int depth;
    };
    std::vector<Pending> pending{{&root, &shape, 0}};
    while (!pending.empty()) {
      const Pending at = pending.back();
      pending.pop_back();
      if (!check(*at.node, *at.shape, at.depth)) return false;
      for (const UpdateNode& c : at.node->children) {
        if (const Shape* s = at.shape->find(described.of(c.method))) pending.push_back({&c, s, at.depth + 1});
      }
    }
    return true;
  }

  // Every node is a path of the scripts, with no more invocations than the
  // rounds gave it, and one node per method below a parent.
  void expectWithin(const UpdateNode& tree, const Shape& shape) {
    walkWithShape(tree, shape, names, [&](const UpdateNode& node, const Shape& at, int depth) {
      for (size_t i = 0; i < node.children.size(); ++i) {
        const UpdateNode& c = node.children[i];
        for (size_t j = 0; j < i; ++j) {
          if (node.children[j].method == c.method) {
            ADD_FAILURE() << nameOf(c) << " twice at depth " << depth + 1;
            return false;
          }
        }
        const Shape* match = at.find(nameOf(c));
        if (match == nullptr) {
          ADD_FAILURE() << nameOf(c) << " at depth " << depth + 1 << " below " << at.name;
          return false;
        }
        if (c.count > match->count) {
          ADD_FAILURE() << nameOf(c) << " at depth " << depth + 1 << ": " << c.count << " invocations, the threads made "
                        << match->count;
          return false;
        }
      }
      return true;
    });
  }
  // Every node has exactly the shape's children with their counts.
  void expectExact(const UpdateNode& tree, const Shape& shape, const std::string& view) {
    walkWithShape(tree, shape, names, [&](const UpdateNode& node, const Shape& at, int depth) {
      if (node.children.size() != at.children.size()) {
        ADD_FAILURE() << view << ": " << node.children.size() << " children of " << at.name << " at depth " << depth
                      << ", the threads called " << at.children.size();
        return false;
      }
      for (const Shape& s : at.children) {
        const UpdateNode* c = nullptr;
        for (const UpdateNode& candidate : node.children) {
          if (nameOf(candidate) == s.name) c = &candidate;
        }
        if (c == nullptr || c->count != s.count || c->more) {
          ADD_FAILURE() << view << ": " << s.name << " at depth " << depth + 1 << ": "
                        << (c == nullptr ? std::string("missing")
                                         : std::to_string(c->count) + " invocations" + (c->more ? ", cut" : ""))
                        << ", the threads made " << s.count;
          return false;
        }
      }
      return true;
    });
  }
  // Invocations of a child come from invocations of its parent: with
  // recording switched on in the middle of calls, each thread can add one
  // invocation of the parent that was under way; `slack` such invocations.
  void expectParentsConsistent(const UpdateNode& tree, const Shape& shape, uint64_t slack) {
    walkWithShape(tree, shape, names, [&](const UpdateNode& node, const Shape& at, int depth) {
      if (depth == 0) return true;
      for (const UpdateNode& c : node.children) {
        const Shape* s = at.find(nameOf(c));
        if (s != nullptr && c.count > s->perCall * (node.count + slack)) {
          ADD_FAILURE() << nameOf(c) << " at depth " << depth + 1 << ": " << c.count << " invocations below "
                        << node.count << " of " << at.name;
          return false;
        }
      }
      return true;
    });
  }
  // Inclusive times: no node has less time than its children together. A
  // time is added to every node up the thread's path in turn, so this holds
  // only while the threads are between rounds.
  void expectTimesConsistent(const UpdateNode& tree, const Shape& shape) {
    walkWithShape(tree, shape, names, [&](const UpdateNode& node, const Shape& at, int depth) {
      int64_t sum = 0;
      for (const UpdateNode& c : node.children) {
        if (c.time < 0) {
          ADD_FAILURE() << nameOf(c) << " at depth " << depth + 1 << ": time " << c.time;
          return false;
        }
        sum += c.time;
      }
      if (node.time < sum) {
        ADD_FAILURE() << at.name << " at depth " << depth << ": time " << node.time << ", its children's " << sum;
        return false;
      }
      return true;
    });
  }
  // No invocation count went down since the earlier tree.
  void expectNoLess(const UpdateNode& later, const UpdateNode& earlier) {
    std::vector<std::pair<const UpdateNode*, const UpdateNode*>> pending{{&later, &earlier}};
    while (!pending.empty()) {
      const auto at = pending.back();
      pending.pop_back();
      for (const UpdateNode& e : at.second->children) {
        const UpdateNode* l = at.first->child(e.method, e.line);
        if (l == nullptr || l->count < e.count) {
          ADD_FAILURE() << nameOf(e) << ": " << e.count << " invocations before, "
                        << (l == nullptr ? std::string("none") : std::to_string(l->count)) << " after";
          return;
        }
        pending.push_back({l, &e});
      }
    }
  }

  std::string tmpDir;
  frontend::Client client;
  frontend::MethodNames names;
  simvm::SimClass* worker = nullptr;
  simvm::SimClass* deep = nullptr;
  simvm::SimClass* wideClass = nullptr;
  std::vector<const simvm::SimMethod*> wideMethods;
  std::vector<Script> scripts;
  std::vector<simvm::SimThread*> threads;
  std::vector<simvm::Ticket> running;
  Pace pace;
  int snapshots = 0;
};

TEST_F(RecordingStress, EightThreadsRecordWhileTheFrontEndAsksTogglesAndSavesAndTheTotalsAreExact) {
  setCpuRecording(client, true);

  // Recording switched off and on in every lap: what a tree shows is at
  // most what the threads did since the latest switch-on.
  const int togglingRounds = 12;
  const Shape toggled = expected(togglingRounds, allThreads());
  startRounds(togglingRounds);
  const int togglingLaps = loopUntilRoundsDone([&] {
    const UpdateNode whole = tree();
    expectWithin(whole, toggled);
    setCpuRecording(client, false);
    threadList();
    setCpuRecording(client, true);
    applyConfiguration(client, kConfiguration);
    snapshot();
  });
  EXPECT_GE(togglingLaps, (togglingRounds - 1) / kRoundsPerLap);
  {
    // The threads are between rounds: their trees are complete.
    const UpdateNode whole = tree();
    expectWithin(whole, toggled);
    expectParentsConsistent(whole, toggled, kThreads);
    expectTimesConsistent(whole, toggled);
  }

  // Off and on with every thread between calls: the data starts anew, and
  // recording stays on while the front end goes on asking and saving.
  setCpuRecording(client, false);
  setCpuRecording(client, true);
  const int steadyRounds = 9;
  const Shape steady = expected(steadyRounds, allThreads());
  UpdateNode previous;
  startRounds(steadyRounds);
  const int steadyLaps = loopUntilRoundsDone([&] {
    const UpdateNode whole = tree();
    expectWithin(whole, steady);
    expectNoLess(whole, previous);
    previous = whole;
    threadList();
    applyConfiguration(client, kConfiguration);
    snapshot();
  });
  EXPECT_GE(steadyLaps, (steadyRounds - 1) / kRoundsPerLap);

  // Exact totals: every thread alone, then all of them merged.
  const frontend::ThreadDescriptionsAnswer list = threadList();
  for (int k = 0; k < kThreads; ++k) {
    const Script& s = scripts[static_cast<size_t>(k)];
    const auto found = list.named(s.thread);
    ASSERT_EQ(found.size(), 1u) << s.thread;
    const UpdateNode alone = tree({found[0]->id});
    const Shape own = expected(steadyRounds, {k});
    expectExact(alone, own, s.thread);
    expectTimesConsistent(alone, own);
  }
  const UpdateNode whole = tree();
  expectExact(whole, steady, "all threads");
  expectTimesConsistent(whole, steady);

  // The last snapshot also loads.
  const std::vector<uint8_t> last = snapshot();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(snapshots, togglingLaps + steadyLaps + 1);
  load(last);
}

}  // namespace
