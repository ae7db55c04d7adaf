/*
 * Adds a sampler part to a session and makes thread records without real threads, each registered
 * with the CPU part before it is named and set to record.
 */
#include "CpuPartFixture.h"

#include "shared/LiveCpuProfilingHelper.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"

namespace cputest {

void PartSession::addSampler() {
  LiveSamplerSession* sampler = new LiveSamplerSession(this, 5);
  _samplerSession = sampler;
}

LiveThreadManager* CpuPartTest::thread(const std::string& name, const std::string& group) {
  JNIEnv* handle = reinterpret_cast<JNIEnv*>(nextHandle_);
  // Keeps handles distinct: 0x1000, then 0x1010, 0x1020.
  nextHandle_ += 0x10;
  LiveThreadManager* recorder = new LiveThreadManager(session_.get(), handle, handle);
  cpu_->addThreadManager(recorder);
  LiveCpuProfilingHelper::prepareThread(nullptr, nullptr, recorder, name.c_str(), group.c_str());
  recorder->setInstrumentationRecord(true);
  return recorder;
}

}  // namespace cputest
