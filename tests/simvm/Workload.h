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
  // A workload that ends its activity by itself has done so ("alloc").
  virtual bool isSettled() const { return false; }
};

// "demo": threads with nested calls, recursion, monitor contention, waits,
// sleeps, allocations of several classes and arrays, frees and moves.
// "stacks": threads whose stacks a sampler can predict (StacksWorkload.cpp).
// "idle": no threads of its own. Null for other names.
std::unique_ptr<Workload> makeWorkload(const std::string& name);
std::unique_ptr<Workload> makeStacksWorkload();
// "alloc": `objects` planned allocations on two threads at scripted stacks,
// frees and moves in GC cycles after each round of 50; the plan, one line per
// allocation (thread, stack, class or array kind, length, size, freed, moved
// or kept), goes to planPath unless it is empty.
std::unique_ptr<Workload> makeAllocWorkload(int objects, const std::string& planPath);

}  // namespace simvm
