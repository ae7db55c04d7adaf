// Test fixture: a fresh simulated VM with the recording agent loaded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "simvm/SimVm.h"
#include "simvm/recorder/Recorder.h"

namespace simvm {

class SimVmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    vm = SimVm::create(SimVm::Options(), &error);
    ASSERT_NE(vm, nullptr) << error;
    ASSERT_TRUE(vm->loadAgent(SIMVM_RECORDER_PATH, &error)) << error;
    auto entry = reinterpret_cast<recorder::Recorder* (*)()>(vm->agentSymbol("simvmRecorder"));
    ASSERT_NE(entry, nullptr);
    rec = entry();
    rec->clear();
    rec->hookMode = 0;
    rec->systemThreadRuns = 0;
    rec->createSystemThreadResult = 0;
  }

  void TearDown() override {
    if (!vm) return;
    if (expectNoProblems) {
      EXPECT_TRUE(vm->problems().empty()) << vm->problems().front();
    }
    if (rec) rec->holdSystemThread = false;
    std::string output = vm->jvmOutput();
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
    vm->destroy();
  }

  // JVM_OnLoad of the recording agent on "main", with its options.
  void onLoad(const std::string& options) {
    ASSERT_EQ(vm->callOnLoad(options), 0);
    ASSERT_EQ(rec->getEnvResult, JNI_OK);
  }

  // Polls until the condition holds; false after the timeout.
  static bool eventually(const std::function<bool()>& condition, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
  }

  SimVm* vm = nullptr;
  recorder::Recorder* rec = nullptr;
  bool expectNoProblems = true;
};

}  // namespace simvm
