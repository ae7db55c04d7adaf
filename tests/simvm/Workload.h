// Scripted programs the host runs on simulated threads between start-up and
// shut-down.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace simvm {

class SimVm;

class Workload {
 public:
  virtual ~Workload() = default;
  // Declares the workload's classes and starts its threads; called on the
  // host thread once the VM's start-up is done.
  virtual void start(SimVm& vm) = 0;
  // Lets the threads finish their current round, then ends them (THREAD_END).
  virtual void stop() = 0;
};

// "demo": threads with nested calls, recursion, monitor contention, waits,
// sleeps, allocations of several classes and arrays, frees and moves.
// "stacks": threads whose stacks a sampler can predict (StacksWorkload.cpp).
// "idle": no threads of its own. Null for other names.
std::unique_ptr<Workload> makeWorkload(const std::string& name);
std::unique_ptr<Workload> makeStacksWorkload();

}  // namespace simvm
