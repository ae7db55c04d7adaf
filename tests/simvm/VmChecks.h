// What a test of the simulated VM ends with: the VM noticed no misuse, and
// the real VM printed no warning (-Xcheck:jni).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simvm/SimVm.h"

namespace simvm {

inline void expectNoProblemsOrWarnings(const SimVm& vm) {
  const std::vector<std::string> problems = vm.problems();
  EXPECT_TRUE(problems.empty()) << problems.front();
  const std::string output = vm.jvmOutput();
  EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

}  // namespace simvm
