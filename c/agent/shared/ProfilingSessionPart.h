#ifndef KELMORANT_SHARED_PROFILINGSESSIONPART_H
#define KELMORANT_SHARED_PROFILINGSESSIONPART_H

class ProfilingSession;

// Non-virtual base of every session part. The parts reach their siblings and
// the session's shared services through the session pointer, which stays valid
// for the life of the process.
class ProfilingSessionPart {
 protected:
  ProfilingSession* _session;  // not owned

 public:
  explicit ProfilingSessionPart(ProfilingSession* session) : _session(session) {}

  ProfilingSession* getSession() const { return _session; }
};

#endif
