#ifndef KELMORANT_SHARED_INTERNALMONITOR_H
#define KELMORANT_SHARED_INTERNALMONITOR_H

// Bit set naming the session's internal locks. One call takes several bits at
// once (masks in use: 1, 2, 3, 4, 5, 8, 12, 13 and 15); they are always entered
// in the order dead threads, thread, class, heap, so no two threads can take
// them in opposite orders.
typedef int InternalMonitor;

const InternalMonitor CLASS_MONITOR = 1;         // class registry, filters, policies
const InternalMonitor HEAP_MONITOR = 2;          // allocation records and trees
const InternalMonitor THREAD_MONITOR = 4;        // thread lists, sampler pass, telemetry
const InternalMonitor DEAD_THREADS_MONITOR = 8;  // the CPU swap file of dead threads
const InternalMonitor ALL_MONITORS = 15;         // snapshot writing

#endif
