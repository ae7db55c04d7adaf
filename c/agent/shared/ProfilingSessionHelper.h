#ifndef KELMORANT_SHARED_PROFILINGSESSIONHELPER_H
#define KELMORANT_SHARED_PROFILINGSESSIONHELPER_H

// Static state shared by every session.
class ProfilingSessionHelper {
 public:
  // Option keep-temp-snapshots: temporary snapshot and dump files stay on disk.
  static inline bool keepTempSnapshots = false;
};

#endif
