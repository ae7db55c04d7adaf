#include "shared/NativeLibraryState.h"

#include <atomic>

#include "shared/MessageUtil.h"

namespace {
std::atomic<bool> s_reported(false);
}

void NativeLibraryState::reportNotInitialized() {
  if (s_reported.exchange(true)) return;
  MessageUtil::message("The native library has not been initialized.");
  MessageUtil::message("Profiling commands will be ignored.");
  MessageUtil::message("Did you forget the -agentpath parameter?");
}
