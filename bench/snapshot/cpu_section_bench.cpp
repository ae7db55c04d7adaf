// The CPU section of a snapshot with the view benches' 16 threads (1,000,000
// nodes over 10,000 methods), 10,000 monitor entries and 100,000 call-trace
// entries: written through the saved files' gzip writer, against zlib's
// deflate of the same bytes at the writer's level (zlib's default, as gzopen
// "wb" takes it) into a file, measured in the same run; then a snapshot
// holding the section (and a class section naming the methods) loaded back,
// which merges every thread into the views' tree and moves its trees to the
// swap file, against inflating that file.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "GraphThreads.h"
#include "StreamBuilder.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/ClassProfilingSession.h"
#include "shared/CpuProfilingSession.h"
#include "shared/GzFileDataWriter.h"
#include "shared/InflatedFileDataReader.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MonitorEntry.h"
#include "shared/SnapshotProfilingSession.h"
#include "shared/ThreadDesc.h"
#include "shared/Trace.h"

namespace {

using snapshottest::Bytes;

const int kMonitorEntries = 10000;
const int kTraceEntries = 100000;
const int kRuns = 5;

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The call tracer's list is the part's own; a bench fills it as the tracer would.
class BenchCpu : public CpuProfilingSession {
 public:
  explicit BenchCpu(ProfilingSession* session) : CpuProfilingSession(session) {}
  void setTraces(std::vector<Trace>* traces) { _traces = traces; }
};

std::string tempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/" + name + std::to_string(getpid());
}

struct Fixture {
  Fixture() : cpu(&session), classes(&session), sectionPath(tempPath("kmcpusection")), snapshotPath(tempPath("kmcpuload")) {
    cpu.setNoCpuData(false);
    threads.addTo(cpu);
    std::vector<ThreadManager*>& records = cpu.getThreadManagers();
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string name = "worker-" + std::to_string(i);
      records[i]->setThreadDesc(new ThreadDesc(records[i], name.c_str(), "main", "", 100));
    }
    for (int i = 0; i < kMonitorEntries; ++i) {
      ThreadManager* waiter = records[i % records.size()];
      ThreadManager* owner = records[(i + 1) % records.size()];
      cpu.getMonitorEntries().push_back(new MonitorEntry(MonitorEntry::TYPE_BLOCKED, 1000 + i, false, 1 + i % 50,
                                                         nullptr, waiter, nullptr, owner, nullptr, 100 + i % 977));
    }
    std::vector<Trace>* traces = new std::vector<Trace>();
    for (int i = 0; i < kTraceEntries; ++i) {
      traces->emplace_back(records[i % records.size()], threads.method(i % GraphThreads::kMethods),
                           i % 2 == 0 ? 5000 + i : -(5000 + i));
    }
    cpu.setTraces(traces);
    section = writeSection();

    classes.addClassData(&threads.owner, nullptr);
    for (int i = 0; i < GraphThreads::kMethods; ++i) classes.addMethodDesc(threads.method(i), nullptr);
    snapshottest::StreamBuilder builder = snapshottest::StreamBuilder::emptySnapshot(37);
    CharVectorDataWriter classBytes(nullptr, nullptr);
    classes.write(&classBytes);
    classBytes.flush();
    builder.body(0) = Bytes(classBytes.getBytes().begin(), classBytes.getBytes().end());
    builder.body(3) = section;
    snapshottest::writeGzip(snapshotPath, builder.build());
  }
  ~Fixture() {
    unlink(sectionPath.c_str());
    unlink(snapshotPath.c_str());
  }

  // The section as the snapshot writer sends it: the part written without
  // monitors, then the rest.
  Bytes writeSection() {
    CharVectorDataWriter out(nullptr, nullptr);
    cpu.writeWithoutMonitors(&out);
    cpu.write(&out);
    out.flush();
    return Bytes(out.getBytes().begin(), out.getBytes().end());
  }

  // The section through the saved files' writer; answers the file's size.
  long long writeGzipSection() {
    GzFileDataWriter out(nullptr, nullptr, sectionPath.c_str());
    cpu.writeWithoutMonitors(&out);
    cpu.write(&out);
    out.close();
    return snapshottest::fileSize(sectionPath);
  }

  // The anchor: the same bytes deflated at once in the gzip format at
  // zlib's default level, written to a file.
  long long deflateSection() {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> packed(deflateBound(&z, static_cast<uLong>(section.size())));
    z.next_in = section.data();
    z.avail_in = static_cast<uInt>(section.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    const size_t length = packed.size() - z.avail_out;
    deflateEnd(&z);
    FILE* file = fopen(sectionPath.c_str(), "wb");
    if (file == nullptr) return -1;
    fwrite(packed.data(), 1, length, file);
    fclose(file);
    return static_cast<long long>(length);
  }

  // The snapshot loaded into a new session; answers the version read.
  int load() {
    SnapshotProfilingSession loaded;
    InflatedFileDataReader reader(snapshotPath.c_str());
    return loaded.read(&reader, 2, nullptr);
  }

  // The anchor of the load: inflating the snapshot file.
  long long inflateSnapshot() {
    gzFile file = gzopen(snapshotPath.c_str(), "rb");
    if (file == nullptr) return -1;
    std::vector<char> buffer(1 << 16);
    long long total = 0;
    int got;
    while ((got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) total += got;
    gzclose(file);
    return total;
  }

  template <class F>
  static double bestMillis(F f) {
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(f());
      const double ms = millisSince(start);
      if (ms < best) best = ms;
    }
    return best;
  }

  LiveProfilingSession session;
  GraphThreads threads;
  BenchCpu cpu;
  ClassProfilingSession classes;
  std::string sectionPath;
  std::string snapshotPath;
  Bytes section;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // kept for the process: the records are large
  return *f;
}

void BM_WriteCpuSection(benchmark::State& state) {
  Fixture& f = fixture();
  const double anchor = Fixture::bestMillis([&f] { return f.deflateSection(); });
  long long packed = 0;
  double ours = 0;
  for (auto _ : state) {
    ours = Fixture::bestMillis([&f, &packed] { return packed = f.writeGzipSection(); });
  }
  state.counters["anchor_ms"] = anchor;
  state.counters["write_ms"] = ours;
  state.counters["x_anchor"] = anchor > 0 ? ours / anchor : 0;
  state.counters["section_bytes"] = static_cast<double>(f.section.size());
  state.counters["gzip_bytes"] = static_cast<double>(packed);
}
BENCHMARK(BM_WriteCpuSection)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadCpuSection(benchmark::State& state) {
  Fixture& f = fixture();
  const double anchor = Fixture::bestMillis([&f] { return f.inflateSnapshot(); });
  double ours = 0;
  int version = 0;
  for (auto _ : state) {
    ours = Fixture::bestMillis([&f, &version] { return version = f.load(); });
  }
  if (version != 37) state.SkipWithError("the snapshot did not load");
  state.counters["anchor_ms"] = anchor;
  state.counters["load_ms"] = ours;
  state.counters["x_anchor"] = anchor > 0 ? ours / anchor : 0;
}
BENCHMARK(BM_LoadCpuSection)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
