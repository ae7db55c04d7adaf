// Sampling live: the built library in the simulated VM with the sampling
// collection method at 5 ms, a workload run for seconds, and each thread's
// tree asked over TCP with command 41. Each path of a sampled tree must be a
// path the workload's script makes. The agent keeps process-wide state, so
// each test case is a process of its own (ctest runs each case alone).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AgentInVmTest.h"
#include "frontend/Client.h"
#include "frontend/MethodNames.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/ThreadDescriptions.h"
#include "simvm/Workload.h"

namespace {

using namespace agentcoretest;
using Paths = std::set<std::string>;

class SamplingEndToEnd : public AgentInVmTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(createAgent());
    ASSERT_NO_FATAL_FAILURE(startListening());
    ASSERT_NO_FATAL_FAILURE(connect(client));
    ASSERT_NO_FATAL_FAILURE(applyConfiguration(
        client,
        "<config><session id=\"7\" instrumentationType=\"3\" samplingFrequency=\"5\" timeType=\"1\"/></config>"));
    ASSERT_TRUE(initDone.wait(simvm::Millis(10000)));
  }
  void TearDown() override {
    if (workload) workload->stop();
    AgentInVmTest::TearDown();
  }

  // The workload started, recorded for ms, or longer, up to maxMs, until
  // `enough` answers true, and stopped with its threads ended: the trees
  // are final.
  template <class Enough>
  void sample(const std::string& name, int ms, int maxMs, Enough enough) {
    workload = simvm::makeWorkload(name);
    ASSERT_TRUE(workload);
    workload->start(agent.vm());
    setCpuRecording(client, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    for (int waited = ms; waited < maxMs && !enough(); waited += 250) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    workload->stop();
    workload.reset();
  }
  void sample(const std::string& name, int ms) {
    sample(name, ms, ms, [] { return true; });
  }

  uint64_t threadNamed(const std::string& name) {
    auto answer = client.ask<frontend::ThreadDescriptionsAnswer>(frontend::ThreadDescriptionsAnswer::request());
    EXPECT_TRUE(answer) << client.error();
    if (!answer) return 0;
    names.add(answer->methods, answer->classes);
    auto found = answer->named(name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? 0 : found[0]->id;
  }

  // Every node's path below the root, "pkg.Class.method" steps joined by "/".
  Paths paths(const std::string& threadName) {
    frontend::InvocationTreeRequest request;
    request.view.threads = {threadNamed(threadName)};
    request.maxLevels = 10001;
    auto answer = client.ask<frontend::InvocationTreeAnswer>(request.encode());
    EXPECT_TRUE(answer) << client.error();
    Paths out;
    if (!answer || !answer->tree) return out;
    names.add(answer->methods, answer->classes);
    for (const frontend::UpdateNode& top : answer->tree->children) collect(top, "", out);
    return out;
  }
  void collect(const frontend::UpdateNode& node, const std::string& above, Paths& out) {
    const std::string path = (above.empty() ? "" : above + "/") + names.of(node.method);
    out.insert(path);
    for (const frontend::UpdateNode& child : node.children) collect(child, path, out);
  }

  frontend::Client client;
  frontend::MethodNames names;
  std::unique_ptr<simvm::Workload> workload;
};

// Every path and its prefixes.
Paths withPrefixes(const std::vector<std::string>& full) {
  Paths out;
  for (const std::string& path : full) {
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
      out.insert(path.substr(0, at));
    }
    out.insert(path);
  }
  return out;
}

std::string show(const Paths& paths) {
  std::string text;
  for (const std::string& p : paths) text += "\n  " + p;
  return text;
}

TEST_F(SamplingEndToEnd, EachThreadOfTheStacksWorkloadHoldsExactlyItsScriptedPaths) {
  sample("stacks", 2000);
  EXPECT_EQ(paths("fixed"), withPrefixes({"stacks.Fixed.run/stacks.Fixed.work/stacks.Fixed.spin"}));
  // Nothing below main: the launcher's frames never appear.
  EXPECT_EQ(paths("main"), withPrefixes({"stacks.Main.main/stacks.Main.loop"}));
  // Both tops were sampled; between two swaps a sample may see a part of either.
  const std::string switcher = "stacks.Switcher.run/stacks.Switcher.loop/";
  const Paths switched = paths("switcher");
  const Paths allowed = withPrefixes({switcher + "stacks.Switcher.left/stacks.Switcher.leftInner",
                                      switcher + "stacks.Switcher.right/stacks.Switcher.rightInner"});
  for (const std::string& p : switched) EXPECT_EQ(allowed.count(p), 1u) << p;
  EXPECT_EQ(switched.count(switcher + "stacks.Switcher.left/stacks.Switcher.leftInner"), 1u) << show(switched);
  EXPECT_EQ(switched.count(switcher + "stacks.Switcher.right/stacks.Switcher.rightInner"), 1u) << show(switched);
  // Never sampled as running: the blocked thread has no time anywhere, nor
  // has the sleeper, whose top frame is Thread.sleep.
  EXPECT_EQ(paths("blocked"), Paths()) << show(paths("blocked"));
  EXPECT_EQ(paths("sleeper"), Paths()) << show(paths("sleeper"));
}

TEST_F(SamplingEndToEnd, EveryPathOfTheSampledDemoIsOneItsScriptMakes) {
  // The workers mostly sleep, which books nothing, and samples land in the
  // short recursion now and then: the run goes on until each worker has a
  // sampled path and some sample fell into the recursion.
  const auto enough = [this] {
    bool recursed = false;
    for (const char* name : {"worker-1", "worker-2"}) {
      const Paths sampled = paths(name);
      if (sampled.empty()) return false;
      for (const std::string& p : sampled) {
        recursed = recursed || p.find("demo.Pricing.fib/demo.Pricing.fib") != std::string::npos;
      }
    }
    return recursed;
  };
  sample("demo", 2000, 20000, enough);
  const std::string sleep = "java.lang.Thread.sleep";
  // The price rule recurses at most 10 deep (fib(10)); more levels allow no wrong path.
  std::string fibs = "demo.Pricing.fib";
  for (int i = 1; i < 12; ++i) fibs += "/demo.Pricing.fib";
  const Paths worker = withPrefixes({"demo.Worker.run/demo.Shop.serve/demo.Inventory.lookup/" + sleep,
                                     "demo.Worker.run/demo.Shop.serve/demo.Shop.price/demo.Pricing.discount/" + fibs,
                                     "demo.Worker.run/" + sleep});
  bool recursion = false;
  for (const char* name : {"worker-1", "worker-2"}) {
    const Paths sampled = paths(name);
    EXPECT_FALSE(sampled.empty()) << name;
    for (const std::string& p : sampled) {
      EXPECT_EQ(worker.count(p), 1u) << name << ": " << p;
      recursion = recursion || p.find("demo.Pricing.fib/demo.Pricing.fib") != std::string::npos;
    }
  }
  EXPECT_TRUE(recursion) << "no sample inside the recursion of Pricing.fib";
  const struct {
    const char* thread;
    Paths script;
  } others[] = {
      {"main", withPrefixes({"demo.Main.main/" + sleep})},
      {"producer", withPrefixes({"demo.Channel.put", sleep})},
      {"consumer", withPrefixes({"demo.Channel.take/java.lang.Object.wait"})},
      {"sleeper", withPrefixes({sleep})},
  };
  for (const auto& other : others) {
    for (const std::string& p : paths(other.thread)) EXPECT_EQ(other.script.count(p), 1u) << other.thread << ": " << p;
  }
}

}  // namespace
