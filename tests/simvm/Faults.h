// Failures a test can make the simulated VM produce.
#pragma once

#include <atomic>
#include <string>

namespace simvm {

struct Faults {
  // GetEnv(..., JVMPI_VERSION_1) answers JNI_EVERSION: a VM without JVMPI.
  std::atomic<bool> noJvmpi{false};
  // The k-th EnableEvent call of the run (counting from 1) answers JVMPI_FAIL; 0: none.
  std::atomic<int> failEnableEventAt{0};
  // The k-th CreateSystemThread call answers JVMPI_FAIL and starts nothing; 0: none.
  std::atomic<int> failCreateSystemThreadAt{0};
  // This many RequestEvent calls answer JVMPI_SUCCESS without delivering the event.
  std::atomic<int> undeliveredRequests{0};
  // This many heap dumps are delivered with a null buffer (begin and end null).
  std::atomic<int> nullHeapDumps{0};
  // Monitor dumps are delivered cut to their first N bytes; -1: whole.
  std::atomic<int> monitorDumpCut{-1};
  // The next heap dump's buffer ends after N bytes (once); -1: whole.
  std::atomic<int> heapDumpCut{-1};
  // The next heap dump's end pointer lies 2^31 bytes past its begin (the
  // buffer itself stays as it is): a length no reader may trust.
  std::atomic<bool> heapDumpEndBeyond{false};

  // Applies one fault given as text: "no-jvmpi", "enable-event=K",
  // "system-thread=K", "undelivered-requests=N", "null-heap-dump=N", "monitor-dump-cut=N",
  // "heap-dump-cut=N", "heap-dump-end-beyond".
  // False for text it does not know.
  bool apply(const std::string& fault);
};

}  // namespace simvm
