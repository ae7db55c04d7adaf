// The recorder in the simulated VM against a plain reference recorder
// written here: a random script of the VM's method events on three threads
// (entries among many sibling methods, recursion, exits), under the test's
// clock. Each thread's tree as command 41 answers it (with the interval
// running since the thread's last event), and as the record holds it, must
// equal the reference's while every thread is still deep in calls, and
// again once they have all returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AgentVmFixture.h"

namespace {

using cputest::AgentVmTest;

// Every interval goes to the node it was spent in and to all its ancestors.
class ReferenceTree {
 public:
  void enter(const std::string& method, long long now) {
    book(now);
    Node*& child = _current->children[method];
    if (child == nullptr) {
      _nodes.emplace_back(new Node());
      child = _nodes.back().get();
      child->name = method;
      child->parent = _current;
    }
    ++child->count;
    _current = child;
    ++_depth;
  }
  void exit(long long now) {
    book(now);
    _current = _current->parent;
    --_depth;
  }
  int depth() const { return _depth; }
  const std::string& top() const { return _current->name; }
  // As the fixture renders trees: "Class.method(count,time)[children]",
  // children sorted as text.
  std::string render() const { return render(*_root); }
  // As a view answers at `now`: the interval running since the last event
  // counts for the current call and its callers.
  std::string renderAnswered(long long now) {
    addToCallers(now - _last);
    const std::string text = render(*_root);
    addToCallers(_last - now);
    return text;
  }

 private:
  struct Node {
    std::string name = "root";
    Node* parent = nullptr;
    long long value = 0;
    unsigned int count = 0;
    std::map<std::string, Node*> children;
  };

  void book(long long now) {
    if (_last >= 0) addToCallers(now - _last);
    _last = now;
  }
  void addToCallers(long long amount) {
    for (Node* node = _current; node != nullptr; node = node->parent) node->value += amount;
  }
  static std::string render(const Node& node) {
    std::string text = node.name + "(" + std::to_string(node.count) + "," + std::to_string(node.value) + ")";
    std::vector<std::string> children;
    for (const auto& child : node.children) children.push_back(render(*child.second));
    if (children.empty()) return text;
    std::sort(children.begin(), children.end());
    text += "[";
    for (size_t i = 0; i < children.size(); ++i) text += (i == 0 ? "" : " ") + children[i];
    return text + "]";
  }

  // On the heap, so that moving the tree keeps the nodes' parent links.
  std::unique_ptr<Node> _root = std::make_unique<Node>();
  Node* _current = _root.get();
  std::vector<std::unique_ptr<Node>> _nodes;
  long long _last = -1;
  int _depth = 0;
};

class RecorderDifferentialInVm : public AgentVmTest {
 protected:
  struct Scripted {
    simvm::SimThread* thread;
    ReferenceTree reference;
  };

  simvm::SimThread& startThread(const std::string& name) {
    simvm::ThreadSpec thread;
    thread.name = name;
    thread.group = "main";
    return vm->startThread(thread);
  }
  void expectEqual(std::vector<Scripted>& threads, const char* when) {
    for (Scripted& scripted : threads) {
      const ThreadManager* record = recorder(*scripted.thread);
      EXPECT_EQ(invocationTree(record), scripted.reference.renderAnswered(now())) << when;
      EXPECT_EQ(tree(record), scripted.reference.render()) << when;
    }
  }
};

TEST_F(RecorderDifferentialInVm, RandomScriptsOnThreeThreadsGiveTheReferenceTrees) {
  start();
  const int kMethods = 40;
  std::vector<std::string> names;
  for (int i = 0; i < kMethods; ++i) names.push_back("m" + std::to_string(i));
  declare("demo/Work", names);
  recordCpu(true);
  std::vector<Scripted> threads;
  for (const char* name : {"worker-1", "worker-2", "worker-3"}) threads.push_back(Scripted{&startThread(name), {}});
  // Every thread's first entry comes before the clock moves, so no thread
  // has time of its own before its first event.
  for (Scripted& scripted : threads) {
    enter(*scripted.thread, "demo/Work.m0");
    scripted.reference.enter("Work.m0", now());
  }

  std::mt19937 random(22);
  // At least 1 us before each event: a call without time is no node of the
  // view's answer.
  auto pause = [&]() { advance(1 + static_cast<long long>(random() % 30)); };
  auto eventOn = [&](Scripted& scripted, bool mayExit) {
    pause();
    ReferenceTree& reference = scripted.reference;
    const unsigned int roll = random() % 100;
    if (mayExit && reference.depth() > 1 && roll < 40) {
      exit(*scripted.thread);
      reference.exit(now());
      return;
    }
    const std::string callee = roll < 60 ? reference.top().substr(5) : names[random() % names.size()];
    enter(*scripted.thread, "demo/Work." + callee);
    reference.enter("Work." + callee, now());
  };
  for (int step = 0; step < 1500; ++step) eventOn(threads[random() % threads.size()], true);
  // Deeper still, so that the answers also hold the time of calls in progress.
  for (int step = 0; step < 60; ++step) eventOn(threads[random() % threads.size()], false);
  advance(1);  // so that the call each thread is in has run for a while
  expectEqual(threads, "with every thread deep in calls");

  for (Scripted& scripted : threads) {
    while (scripted.reference.depth() > 0) {
      pause();
      exit(*scripted.thread);
      scripted.reference.exit(now());
    }
  }
  expectEqual(threads, "with every call returned");
}

}  // namespace
