// Writing a gzip snapshot of a registry of 20,000 classes with 10 methods
// each, the way command 32 does (the stream built in a temporary file, its
// section table rewritten, then read back into the gzip file), against the
// anchor of gzwrite alone of the same stream bytes into a file in the same
// directory. Both write at zlib's default level, as the snapshot writer
// does, so the ratio is the writer's cost on top of the compression.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/CharVectorDataWriter.h"
#include "shared/ClassData.h"
#include "shared/GzFileDataWriter.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveClassProfilingSession.h"
#include "shared/LiveProfilingSession.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"

namespace {

const int kClasses = 20000;
const int kMethodsPerClass = 10;

class BenchSession : public LiveProfilingSession {
 public:
  LiveClassProfilingSession* installClassPart() {
    LiveClassProfilingSession* part = new LiveClassProfilingSession(this, nullptr);
    _classProfilingSession = part;
    return part;
  }
};

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Fixture {
  Fixture() {
    session.setSessionConfig(new SessionConfig());
    LiveClassProfilingSession* registry = session.installClassPart();
    for (int c = 0; c < kClasses; ++c) {
      const std::string name = "bench/pkg" + std::to_string(c % 50) + "/Class" + std::to_string(c);
      ClassData* cls = LiveClassProfilingHelper::getLoadedClassData(name.c_str(), true, nullptr);
      for (int m = 0; m < kMethodsPerClass; ++m) {
        const std::string method = "method" + std::to_string(m);
        registry->addMethodDesc(new MethodDesc(cls, method.c_str(), static_cast<int>(method.size()),
                                               "(ILjava/lang/String;)V", 22, registry, cls->className),
                                nullptr);
      }
    }
    const char* tmp = std::getenv("TMPDIR");
    directory = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // The stream bytes the anchor compresses: the same snapshot, offline
    // into memory.
    CharVectorDataWriter bytes(nullptr, nullptr);
    session.write(&bytes, false, true, false, false, nullptr);
    bytes.flush();
    stream = bytes.getBytes();
  }

  std::string path(const char* name) const { return directory + "/" + name + std::to_string(getpid()) + ".gz"; }

  BenchSession session;
  std::string directory;
  std::vector<char> stream;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // kept for the process: the registry is large
  return *f;
}

double gzwriteMillis(const Fixture& f, const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  gzFile out = gzopen(file.c_str(), "wb");
  size_t done = 0;
  while (done < f.stream.size()) {
    const size_t piece = std::min<size_t>(f.stream.size() - done, 1u << 20);
    gzwrite(out, f.stream.data() + done, static_cast<unsigned>(piece));
    done += piece;
  }
  gzclose(out);
  return millisSince(start);
}

double snapshotMillis(Fixture& f, const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  GzFileDataWriter out(nullptr, nullptr, file.c_str());
  const bool whole = f.session.write(&out, false, true, false, false, nullptr);
  const bool closed = out.close();
  const double ms = millisSince(start);
  if (!whole || !closed) std::fprintf(stderr, "the snapshot was not written\n");
  return ms;
}

// One snapshot and one anchor per iteration, alternated so that both see
// the same machine; the counters carry the medians' ratio.
void BM_SnapshotAgainstGzwrite(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string ours = f.path("kmsbench-snapshot");
  const std::string anchor = f.path("kmsbench-gzwrite");
  std::vector<double> snapshot;
  std::vector<double> gz;
  for (auto _ : state) {
    snapshot.push_back(snapshotMillis(f, ours));
    gz.push_back(gzwriteMillis(f, anchor));
  }
  unlink(ours.c_str());
  unlink(anchor.c_str());
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double s = median(snapshot);
  const double g = median(gz);
  state.counters["snapshot_ms"] = s;
  state.counters["gzwrite_ms"] = g;
  state.counters["x_gzwrite"] = g > 0 ? s / g : 0;
  state.counters["stream_bytes"] = static_cast<double>(f.stream.size());
}
BENCHMARK(BM_SnapshotAgainstGzwrite)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
