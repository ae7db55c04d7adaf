// Sanitizer settings of build/bin/simvm, so that it runs outside the test
// environment too: the real VM handles SIGSEGV itself (implicit null checks,
// safepoint polls) and keeps memory alive on purpose until the process ends.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:detect_odr_violation=0";
}
