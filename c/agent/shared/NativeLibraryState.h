#ifndef KELMORANT_SHARED_NATIVELIBRARYSTATE_H
#define KELMORANT_SHARED_NATIVELIBRARYSTATE_H

// What the Java half's natives say when the library was loaded but never
// started as an agent in this process.
class NativeLibraryState {
 public:
  // Logs "The native library has not been initialized.", "Profiling
  // commands will be ignored." and "Did you forget the -agentpath
  // parameter?", once per process however many natives ask.
  static void reportNotInitialized();
};

#endif
