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
  // Natives that act for the calling thread cannot do without the session:
  // logs "A different instance of the native library has been", "loaded.
  // Please check the appropriate environment", "variable. (PATH,
  // LD_LIBRARY_PATH, DYLD_LIBRARY_PATH)" and "Exiting.", then ends the
  // process with status 1.
  [[noreturn]] static void exitAsDifferentInstance();
};

#endif
