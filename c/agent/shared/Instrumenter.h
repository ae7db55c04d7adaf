#ifndef KELMORANT_SHARED_INSTRUMENTER_H
#define KELMORANT_SHARED_INSTRUMENTER_H

class LiveClassProfilingSession;
class LiveProfilingSession;

// The bytecode instrumenter as the class registry sees it: the session and
// class part it works for, and the component registrations the registry
// passes on. The instrumenter keeps its own class records; until it does,
// there is nothing to tell it.
class Instrumenter {
 public:
  static inline LiveClassProfilingSession* liveClassProfilingSession = nullptr;
  static inline LiveProfilingSession* liveProfilingSession = nullptr;

  // Sets the kind of the instrumenter's own record of the class name.
  static void registerComponentType(const char* className, int type) {
    (void)className;
    (void)type;
  }
};

#endif
