// The heap a snapshot load takes, measured by the global operator new of the
// binary that links AllocationScope.cpp: while a scope lives on a thread,
// that thread's allocations are counted, and one request beyond the scope's
// limit ends the process at once with a report (before the allocator
// itself would fail or the machine would swap). A count read from a file
// and used for an allocation before it was checked against the bytes left
// shows up so, whether or not the allocation would have succeeded.
#pragma once

#include <cstddef>

namespace snapshottest {

// A descriptor of standard error as it was at the first call: tests capture
// fd 2 into a file while they run, and a report must still be seen.
int originalStandardError();

class AllocationScope {
 public:
  // `largestAllowed`: the biggest single request; `what` names the work in
  // the report.
  AllocationScope(size_t largestAllowed, const char* what);
  ~AllocationScope();
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

  // The biggest request, and the most bytes live at once, since the start.
  size_t largest() const;
  size_t peak() const;
};

}  // namespace snapshottest
