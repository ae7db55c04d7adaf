// A decoder of the VM's heap-dump and monitor-dump buffers for the tests,
// written from the layout in platform/jvmpi.h and apart from the simulated
// VM's encoder, so that the two check each other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simvm {
namespace decode {

struct HeapRecord {
  int tag = 0;  // level 0: the object kind; else the record tag or root kind
  size_t offset = 0;  // where the record starts in the buffer
  size_t length = 0;  // its bytes, the tag included
  uint64_t id = 0;
  uint64_t classId = 0;  // class dump: super class; instance: class; object array: element class
  uint64_t loader = 0;  // class dump
  uint32_t instanceSize = 0;
  std::vector<uint64_t> interfaces;
  std::vector<std::pair<uint16_t, uint64_t>> pool;  // object entries of the constant pool
  std::vector<std::pair<uint16_t, int>> primitivePool;  // other entries: index, basic type
  std::vector<uint8_t> values;                      // statics, instance fields or primitive elements
  uint32_t count = 0;                               // array elements
  int elementType = 0;
  std::vector<uint64_t> elements;  // object array
  uint64_t env = 0;                // roots with a thread
  uint32_t depth = 0;
  uint64_t globalRef = 0;
};

// What a class dump needs that only CLASS_LOAD tells: interface count and
// the basic types of the static fields (in order).
struct ClassShape {
  int interfaces = 0;
  std::vector<int> staticTypes;
};

bool heapDump(const std::vector<uint8_t>& bytes, int level,
              const std::function<bool(uint64_t, ClassShape*)>& shapeOf, std::vector<HeapRecord>* out,
              std::string* error);

struct MonitorRecord {
  int kind = 0;
  uint64_t name = 0;  // raw monitors: the name's address
  uint64_t id = 0;
  uint64_t owner = 0;
  uint32_t entryCount = 0;
  std::vector<uint64_t> entering;
  std::vector<uint64_t> waiting;
};

bool monitorDump(const std::vector<uint8_t>& bytes, std::vector<MonitorRecord>* out, std::string* error);

}  // namespace decode
}  // namespace simvm
