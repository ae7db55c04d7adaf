// The live sampler part's telemetry: the rows the Java half's sampler
// appends, the auto-tuning it paces, and the clearing of the rows.
#include "shared/AgentSwitches.h"
#include "shared/InternalMonitor.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingHelper.h"
#include "shared/LiveProfiling.h"
#include "shared/LiveProfilingSession.h"
#include "shared/LiveSamplerHelper.h"
#include "shared/LiveSamplerSession.h"
#include "shared/RecordingClock.h"

namespace {

// Calls are numbered from 1. The two early calls are matched by their own numbers; after that only
// multiples of 300 count, so calls 150 and 240 tune nothing.
const int FIRST_AUTO_TUNE_CALL = 30;
const int SECOND_AUTO_TUNE_CALL = 120;
const int AUTO_TUNE_PERIOD = 300;

bool isAutoTuneCall(int call) {
  return call == FIRST_AUTO_TUNE_CALL || call == SECOND_AUTO_TUNE_CALL || call % AUTO_TUNE_PERIOD == 0;
}

}  // namespace

void LiveSamplerSession::clearTelemetryData(JNIEnv* env) {
  _session->enterMonitor(THREAD_MONITOR, env);
  clearRows();
  _session->exitMonitor(THREAD_MONITOR, env);
}

bool LiveSamplerSession::doJavaSampling(long long heapFigure1, long long heapFigure2, const int* custom, int count,
                                        JNIEnv* env) {
  // fetch_add returns the old value, so adding 1 numbers the first call 1. Counting comes before
  // the telemetry check, which keeps the tuning going while no telemetry is recorded.
  const int call = LiveSamplerHelper::javaSamplingCount.fetch_add(1, std::memory_order_relaxed) + 1;
  if (isAutoTuneCall(call) && !g_vedraskRecording && g_profilingInterface != nullptr) {
    if (LiveCpuProfilingSession* cpu = static_cast<LiveProfilingSession*>(_session)->getLiveCpuProfilingSession()) {
      cpu->autoTuneInstrumentation(env);
    }
  }
  if (!LiveSamplerHelper::isVMTelemetryRecording()) return false;

  const long long now = RecordingClock::now();
  int row[FIXED_COLUMNS] = {};
  // A negative clock reading becomes time 0, so the column never holds a negative time.
  row[TIME] = now < 0 ? 0 : static_cast<int>(now / TIME_UNIT_US);
  // clearTelemetryData takes the same monitor, so no row is appended halfway through a clearing.
  _session->enterMonitor(THREAD_MONITOR, env);
  LiveClassProfilingHelper::getTelemetryData(&row[FILTERED_CLASSES], &row[UNFILTERED_CLASSES]);
  row[OBJECTS] = LiveHeapProfilingHelper::numNonArrays.load(std::memory_order_relaxed);
  row[ARRAYS] = LiveHeapProfilingHelper::numArrays.load(std::memory_order_relaxed);
  // Bytes become units of 1024 so that large heaps fit an int: 3221225472 bytes are stored as
  // 3145728.
  row[HEAP_FIGURE_1] = static_cast<int>(heapFigure1 / 1024);
  row[HEAP_FIGURE_2] = static_cast<int>(heapFigure2 / 1024);
  row[RUNNABLE_THREADS] = _runnableThreads;
  row[WAITING_THREADS] = _waitingThreads;
  row[BLOCKED_THREADS] = _blockedThreads;
  row[NET_IO_THREADS] = _netIOThreads;
  // The exchange reads and zeroes in one step, so an object counted meanwhile lands in this row or
  // the next. These two columns hold counts since the last row, whereas OBJECTS and ARRAYS are
  // read without a reset.
  row[FREED_OBJECTS] = LiveHeapProfilingHelper::numFreedObjects.exchange(0, std::memory_order_relaxed);
  row[CREATED_OBJECTS] = LiveHeapProfilingHelper::numCreatedObjects.exchange(0, std::memory_order_relaxed);
  appendRow(row, custom, count);
  _session->exitMonitor(THREAD_MONITOR, env);
  return true;
}
