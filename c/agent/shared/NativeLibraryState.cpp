/*
 * Logs why native calls have no effect or why the process must end; the first method returns to
 * its caller, the second does not.
 */
#include "shared/NativeLibraryState.h"

#include <stdlib.h>

#include <atomic>

#include "shared/MessageUtil.h"

namespace {
std::atomic<bool> s_reported(false);
}

void NativeLibraryState::reportNotInitialized() {
  // The exchange sets the flag and yields its old value in one step, so of several threads
  // arriving together just one logs.
  if (s_reported.exchange(true)) return;
  MessageUtil::message("The native library has not been initialized.");
  MessageUtil::message("Profiling commands will be ignored.");
  MessageUtil::message("Did you forget the -agentpath parameter?");
}

void NativeLibraryState::exitAsDifferentInstance() {
  MessageUtil::message("A different instance of the native library has been");
  MessageUtil::message("loaded. Please check the appropriate environment");
  MessageUtil::message("variable. (PATH, LD_LIBRARY_PATH, DYLD_LIBRARY_PATH)");
  MessageUtil::message("Exiting.");
  exit(1);
}
