// The threads of the view and section benches: 16 threads whose trees merge
// into 1,000,000 nodes over 10,000 methods, breadth first below a top-level
// method of each thread's own, with direct recursion on one call in five.
// Built the same way in every run, so that runs can be compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/CpuProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/ThreadManager.h"

class GraphThreads {
 public:
  static constexpr int kThreads = 16;
  static constexpr int kNodesPerThread = 62500;
  static constexpr int kFanOut = 4;
  static constexpr int kMethods = 10000;
  // The records lie in one block, a method's number being its slot: 128
  // bytes apart, as the allocator places records of their size one after
  // another.
  static constexpr size_t kMethodStride = 128;

  GraphThreads()
      : owner("bench.Graph", ClassData::KIND_ORDINARY),
        storage(static_cast<char*>(::operator new(kMethodStride * kMethods))) {
    static_assert(sizeof(MethodDesc) <= kMethodStride, "a record fits its slot");
    for (int i = 0; i < kMethods; ++i) {
      const std::string name = "m" + std::to_string(i);
      new (method(i)) MethodDesc(&owner, name.c_str(), static_cast<int>(name.size()), "()V", 3, nullptr, nullptr);
    }
  }
  GraphThreads(const GraphThreads&) = delete;
  GraphThreads& operator=(const GraphThreads&) = delete;

  // Adds the threads' records, with their trees, to the CPU part.
  void addTo(CpuProfilingSession& cpu) {
    for (int t = 0; t < kThreads; ++t) {
      ThreadManager* thread = new ThreadManager();
      CallStackTree* root = thread->getCallStackTree(false, false);
      // A top-level method of its own per thread, so that the merge keeps
      // every thread's nodes apart; breadth first below it.
      std::vector<CallStackTree*> nodes{root->addChild(method(t), 0, thread->getNodePool())};
      for (size_t k = 0; nodes.size() < static_cast<size_t>(kNodesPerThread); ++k) {
        for (int c = 0; c < kFanOut && nodes.size() < static_cast<size_t>(kNodesPerThread); ++c) {
          MethodDesc* m = callee(nodes[k]->getMethodDesc(), c);
          if (nodes[k]->getChild(m, 0) != nullptr) continue;  // siblings would merge
          nodes.push_back(nodes[k]->addChild(m, 0, thread->getNodePool()));
        }
      }
      // Times from the node's place, not its address, so that two builds
      // answer the same bytes.
      for (size_t k = 0; k < nodes.size(); ++k) {
        const unsigned int h = static_cast<unsigned int>(k + t * kNodesPerThread) * 2654435761u;
        nodes[k]->countAndAdd(1 + (h >> 7) % 97, true);
      }
      cpu.addThreadManager(thread);
    }
  }

  MethodDesc* method(int number) { return reinterpret_cast<MethodDesc*>(storage + kMethodStride * number); }
  // The number of a method record, kMethods for the root and summary nodes.
  int numberOf(const MethodDesc* m) const {
    const char* at = reinterpret_cast<const char*>(m);
    if (at < storage || at >= storage + kMethodStride * kMethods) return kMethods;
    return static_cast<int>(static_cast<size_t>(at - storage) / kMethodStride);
  }

  // A method calls the same methods wherever it runs, as code does: its
  // c-th callee follows from it; one call in five is a direct recursion.
  MethodDesc* callee(MethodDesc* caller, int c) {
    unsigned int h = static_cast<unsigned int>(numberOf(caller)) * 2654435761u + static_cast<unsigned int>(c) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    if (h % 5 == 0) return caller;
    return method(kThreads + static_cast<int>(h % (kMethods - kThreads)));
  }

  ClassData owner;
  char* storage;  // the method records, kept for the process
};
