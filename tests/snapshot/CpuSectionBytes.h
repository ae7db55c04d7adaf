// The CPU section of a snapshot built by the tests from the version table,
// apart from the agent's stream classes: thread records with root-only
// trees, monitor entries and records, the legacy probe list, call traces and
// thresholds of any format version from 14 on.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "StreamBuilder.h"
#include "TestSupport.h"
#include "shared/CpuProfilingSession.h"
#include "shared/InflatedFileDataReader.h"
#include "shared/MonitorEntry.h"
#include "shared/SnapshotProfilingSession.h"

namespace snapshottest {

// The section bytes of one format version, as the version table lays
// them out.
class CpuSection {
 public:
  explicit CpuSection(int version) : v(version) {}

  CpuSection& u1(uint8_t x) {
    b.push_back(x);
    return *this;
  }
  CpuSection& u2(uint16_t x) { return u1(static_cast<uint8_t>(x >> 8)).u1(static_cast<uint8_t>(x)); }
  CpuSection& u4(uint32_t x) { return u2(static_cast<uint16_t>(x >> 16)).u2(static_cast<uint16_t>(x)); }
  CpuSection& s8(int64_t x) {
    return u4(static_cast<uint32_t>(static_cast<uint64_t>(x) >> 32)).u4(static_cast<uint32_t>(x));
  }
  // Identities travel in the writer's native form, eight bytes here.
  CpuSection& id(uint64_t x) {
    uint8_t raw[8];
    std::memcpy(raw, &x, 8);
    b.insert(b.end(), raw, raw + 8);
    return *this;
  }
  CpuSection& str(const std::string& s) {
    u2(static_cast<uint16_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  CpuSection& monitorTimes(uint32_t blockingCount, int64_t blockingTime) {
    u4(blockingCount).s8(blockingTime).u4(0).s8(0).u4(0).s8(0);
    if (v >= 19) s8(0);
    return *this;
  }
  // A thread whose call tree is a root alone with the time and count given;
  // with a waiting time, the root carries a monitor record of one wait that
  // long.
  CpuSection& thread(uint64_t recorder, uint64_t description, const std::string& name, int64_t time,
                     int64_t waitingTime = -1) {
    id(recorder);
    id(description).str(name).str("main").str("");
    if (v >= 36) s8(77);
    s8(5).s8(-1).s8(123).u4(0).id(0).u4(0);
    u1(1).u1(0);  // the call tree's root, no children
    if (v <= 18) id(0);  // node identity
    id(0).u2(0).s8(time).u4(1);
    if (v >= 9 && v <= 18) u1(0);  // no legacy annotation id
    if (waitingTime < 0) {
      u1(0);  // no monitor record
    } else {
      u1(1).u4(0).s8(0).u4(1).s8(waitingTime).u4(0).s8(0);
      if (v >= 19) s8(0);
    }
    if (v >= 29) u1(0);  // no annotation tree
    u1(0).u1(0).s8(999).monitorTimes(2, 40);
    if (v >= 22) u1(1).s8(50).u1(0).u1(0);  // one thread dump without frames
    return *this;
  }

  // The section with two threads, a monitor entry of the first, an object
  // monitor, the legacy probe list where it exists, a trace entry and the
  // thresholds.
  Bytes full() {
    if (v >= 36) u4(0);
    u1(0).u4(1);
    if (v >= 33) {
      u1(1).thread(0x1001, 0x2001, "alpha", 300).u1(1).thread(0x1002, 0x2002, "beta", 200).u1(0);
    } else {
      u4(2).thread(0x1001, 0x2001, "alpha", 300).thread(0x1002, 0x2002, "beta", 200);
    }
    u4(1).u1(MonitorEntry::TYPE_BLOCKED).s8(10).u1(0).u4(3).id(0).u4(1500).id(0x2001).id(0x1002).id(0).id(0);
    u4(0);
    if (v >= 23) u4(0);
    u1(1).monitorTimes(4, 80).u4(3).id(0);
    if (v >= 22) {
      s8(0xABCD);
    } else {
      id(0xABCD);  // before version 22 an identity stands for the monitor
    }
    u1(0).u1(0);  // not raw; the last object monitor
    return finish();
  }

  Bytes finish() {
    u1(0);  // no raw monitors
    if (v >= 13 && v <= 29) u4(1).u4(7).str("probe");
    if (v >= 15) u4(1).id(0x1002).id(0).s8(-20);
    if (v >= 23) u4(1000).u4(2000);
    if (v >= 30 && v <= 35) u4(0);
    return b;
  }

  int v;
  Bytes b;
};

// Where a version keeps the CPU section among the bodies.
inline int cpuIndex(int version) { return version <= 18 ? 1 : version <= 26 ? 2 : 3; }

// Loads snapshots made of an empty stream with one CPU section into a new
// snapshot session each, in a temporary folder that also takes the swap file.
class CpuSectionLoads {
 public:
  bool makeFolder(const char* prefix) {
    dir = agentcoretest::makeTempDir(prefix);
    if (dir.empty()) return false;
    setenv("TMPDIR", dir.c_str(), 1);
    return true;
  }
  // The format version the reader answered.
  int load(int version, const Bytes& body) {
    StreamBuilder builder = StreamBuilder::emptySnapshot(static_cast<uint32_t>(version));
    builder.body(cpuIndex(version)) = body;
    const std::string path = dir + "/s" + std::to_string(files++) + ".kms";
    if (!writeGzip(path, builder.build())) return -1;
    session.reset(new SnapshotProfilingSession());
    InflatedFileDataReader reader(path.c_str());
    return session->read(&reader, 2, nullptr);
  }
  CpuProfilingSession* cpu() { return session->getCpuProfilingSession(); }

  std::string dir;
  int files = 0;
  std::unique_ptr<SnapshotProfilingSession> session;
};

}  // namespace snapshottest
