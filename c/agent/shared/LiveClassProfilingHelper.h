#ifndef KELMORANT_SHARED_LIVECLASSPROFILINGHELPER_H
#define KELMORANT_SHARED_LIVECLASSPROFILINGHELPER_H

// Static state of the live class part and of the instrumenter it drives.
class LiveClassProfilingHelper {
 public:
  // Diagnostic switches of the agent options verbose-instr, save-all-classes
  // and save-instr-classes.
  static inline bool verboseInstrumentation = false;
  static inline bool saveInstrumentedClasses = false;
  static inline bool saveAllClasses = false;
};

#endif
