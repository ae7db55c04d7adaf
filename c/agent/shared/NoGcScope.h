#ifndef KELMORANT_SHARED_NOGCSCOPE_H
#define KELMORANT_SHARED_NOGCSCOPE_H

#include "shared/LiveProfiling.h"

// Disables the VM's garbage collection for a scope, so that no free or move
// event meets the heap part's table, pools or trees while they are walked
// or replaced. Nothing without the VM interface or while the VM shuts down.
class NoGcScope {
 public:
  NoGcScope() : _jvmpi(LiveProfiling::shuttingDown ? nullptr : g_profilingInterface) {
    if (_jvmpi != nullptr) _jvmpi->DisableGC();
  }
  ~NoGcScope() {
    if (_jvmpi != nullptr) _jvmpi->EnableGC();
  }
  NoGcScope(const NoGcScope&) = delete;
  NoGcScope& operator=(const NoGcScope&) = delete;

 private:
  JVMPI_Interface* _jvmpi;
};

#endif
