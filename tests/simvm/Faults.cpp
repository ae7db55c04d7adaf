/*
 * Turns one fault text into a setting: the two plain names are compared whole, then each
 * name=number form is tried until one parses. Text that fits none changes nothing and gives false.
 */
#include "simvm/Faults.h"

#include <cstdlib>

namespace simvm {

namespace {

// Parses the decimal after "name=", or -1 when the fault is not of that form.
int valueOf(const std::string& fault, const std::string& name) {
  std::string prefix = name + "=";
  if (fault.compare(0, prefix.size(), prefix) != 0) return -1;
  const char* digits = fault.c_str() + prefix.size();
  char* end = nullptr;
  long v = std::strtol(digits, &end, 10);
  // "enable-event=3" gives 3, while "enable-event=", "enable-event=3x" and "enable-event=-1" give
  // -1. The upper limit also catches strtol's overflow result and keeps the cast to int exact.
  if (end == digits || *end != '\0' || v < 0 || v > 1000000) return -1;
  return static_cast<int>(v);
}

}  // namespace

bool Faults::apply(const std::string& fault) {
  if (fault == "no-jvmpi") {
    noJvmpi = true;
    return true;
  }
  if (fault == "heap-dump-end-beyond") {
    heapDumpEndBeyond = true;
    return true;
  }
  int v;
  if ((v = valueOf(fault, "enable-event")) >= 0) {
    failEnableEventAt = v;
  } else if ((v = valueOf(fault, "system-thread")) >= 0) {
    failCreateSystemThreadAt = v;
  } else if ((v = valueOf(fault, "undelivered-requests")) >= 0) {
    undeliveredRequests = v;
  } else if ((v = valueOf(fault, "null-heap-dump")) >= 0) {
    nullHeapDumps = v;
  } else if ((v = valueOf(fault, "monitor-dump-cut")) >= 0) {
    monitorDumpCut = v;
  } else if ((v = valueOf(fault, "heap-dump-cut")) >= 0) {
    heapDumpCut = v;
  } else {
    return false;
  }
  return true;
}

}  // namespace simvm
