// The entry point of every test executable. Most tests embed a Java VM, whose
// threads (compiler, cleaner, the VM-output hook's callers) keep running after
// the tests end, because a VM cannot be destroyed and created again in one
// process. Running static destructors under those threads frees what they
// may still use, so the process leaves with _exit once the results are out.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  _exit(status);
}
