// The method and class lists that end many answers, as a fake agent writes
// them for the command-line tests: class demo.Worker with methods run and
// serve, then the end of both lists. Ids go in native byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "FakeAgent.h"

namespace fake {

inline void putNative8(std::vector<uint8_t>& out, uint64_t id) {
  uint8_t raw[8];
  std::memcpy(raw, &id, 8);
  out.insert(out.end(), raw, raw + 8);
}

inline void putWorkerDescriptions(std::vector<uint8_t>& out, uint64_t classId, uint64_t run, uint64_t serve) {
  for (auto [id, name] : {std::pair<uint64_t, const char*>{run, "run"}, {serve, "serve"}}) {
    putU1(out, 1);
    putNative8(out, id);
    putNative8(out, classId);
    putString(out, name);
    putString(out, "()V");
  }
  putU1(out, 0);
  putU1(out, 1);
  putNative8(out, classId);
  putString(out, "demo.Worker");
  putU1(out, 0);
  putU4(out, 0);
  putNative8(out, 0);
  putNative8(out, 0);
  putNative8(out, 0);
  putU1(out, 0);
  putU1(out, 0);
}

}  // namespace fake
