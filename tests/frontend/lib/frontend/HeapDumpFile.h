// The agent's heap-dump file (what command 7 and snapshot section 4 carry),
// read straight from its format: a 17-byte header, then records each behind
// u1 1, the list closed by u1 0. IDs are 8 bytes in the agent's byte order,
// u4 big-endian. A class record's static values have no length of their
// own: their types come from the class descriptions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/answers/Descriptions.h"

namespace frontend {

struct HeapDumpHeader {
  uint32_t version = 0;  // 8
  bool chrono = false;
  bool primitiveData = false;
  uint8_t optionA = 0, optionB = 0, optionC = 0;
  uint64_t notRecordedNode = 0;
};

struct HeapDumpRecord {
  // 1 class, 2 instance, 3 object array, 4..11 primitive arrays (boolean,
  // byte, char, short, int, long, float, double), 0 an array of a type that
  // is not primitive; 51..58 roots.
  int type = 0;
  uint64_t classId = 0;  // the class description's identity (class and instance records)
  uint64_t object = 0;
  uint64_t node = 0;  // the merged allocation tree's node of the allocation site
  uint32_t size = 0;
  uint32_t time = 0;  // ms, with the chrono flag
  // Class records.
  uint64_t loader = 0;
  uint32_t instanceSize = 0;
  std::vector<uint64_t> interfaces;
  std::vector<std::pair<uint32_t, uint64_t>> poolReferences;  // (constant-pool index, object)
  // Class statics, instance fields, object-array element IDs as raw bytes,
  // primitive-array values (at most 10000 elements).
  std::vector<uint8_t> values;
  bool primitiveData = false;  // the record's own flag
  uint32_t count = 0;          // arrays: element count (all, not only those kept)
  std::vector<uint64_t> elements;  // object arrays
  uint64_t thread = 0;         // roots: the thread descriptions' identity, 0 for none

  bool isRoot() const { return type >= 51 && type <= 58; }
  bool isArray() const { return type == 0 || (type >= 3 && type <= 11); }
};

struct HeapDumpFile {
  HeapDumpHeader header;
  std::vector<HeapDumpRecord> records;

  // The basic types of a class's static fields, in order; none for a class
  // the front end has no description of.
  using StaticTypes = std::function<std::optional<std::vector<uint8_t>>(uint64_t classId)>;
  static StaticTypes fromDescriptions(const std::vector<ClassDescription>& classes);

  // Null with the reason (and the offset where the file stopped making
  // sense) in error.
  static std::optional<HeapDumpFile> parse(const std::vector<uint8_t>& bytes, const StaticTypes& staticTypes,
                                           std::string* error);

  // Bytes per element of a file record type (0 for types without values).
  static int elementBytes(int type);
  static const char* typeName(int type);

  // The summary the CLI prints: instances and bytes per class, arrays per
  // type, roots per kind with their threads.
  void printSummary(std::ostream& out, const std::vector<ClassDescription>& classes,
                    const std::function<std::string(uint64_t)>& threadName) const;
};

}  // namespace frontend
