// The snapshot reader of the session: header, section table, a check of
// every section against its CRC-32, then the sections the session's parts
// read, in the order of the stream's format version.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "shared/AgentSwitches.h"
#include "shared/ClassProfilingSession.h"
#include "shared/CpuProfilingSession.h"
#include "shared/Crc32.h"
#include "shared/HeapProfilingSession.h"
#include "shared/Heapdump.h"
#include "shared/InflatedFileDataReader.h"
#include "shared/MessageUtil.h"
#include "shared/ProfilingSession.h"
#include "shared/SamplerSession.h"

namespace {

const unsigned int MAGIC = 0xCAFED00Du;
const int SECTION_COUNT = 7;
const int OLDEST_VERSION = 11;
const int CHECK_CHUNK = 20480;  // bytes per read while checking a section
const int PUMP_CHUNK = 40960;   // bytes per read while copying the heap dump
const int DAMAGED = -1003;
const int TOO_NEW = -1002;

// Mask bits of the sections a loader asks for.
const int MASK_CLASSES = 1;
const int MASK_CPU = 2;
const int MASK_HEAP_DUMP = 4;
const int MASK_HEAP = 8;
const int MASK_TELEMETRY = 16;
const int MASK_ALLOCATION_TREE = MASK_CPU | MASK_HEAP_DUMP | MASK_HEAP;

const int CLASS_SECTION = 0;
const int JAVA_SECTION = 6;

struct SectionEntry {
  long long length = 0;
  long long offset = 0;
  unsigned int crc = 0;
  bool readable = false;  // its check succeeded
};

enum class Content { AllocationTree, Heap, Cpu, HeapDump, Telemetry };

struct SectionRole {
  int index;
  Content content;
  int mask;
};

// Sections 1 to 5 in the order they are read, by format version.
const SectionRole ORDER_FROM_27[] = {{2, Content::AllocationTree, MASK_ALLOCATION_TREE},
                                     {1, Content::Heap, MASK_HEAP},
                                     {3, Content::Cpu, MASK_CPU},
                                     {4, Content::HeapDump, MASK_HEAP_DUMP},
                                     {5, Content::Telemetry, MASK_TELEMETRY}};
const SectionRole ORDER_FROM_19[] = {{1, Content::AllocationTree, MASK_ALLOCATION_TREE},
                                     {2, Content::Cpu, MASK_CPU},
                                     {3, Content::HeapDump, MASK_HEAP_DUMP},
                                     {4, Content::Heap, MASK_HEAP},
                                     {5, Content::Telemetry, MASK_TELEMETRY}};
const SectionRole ORDER_UP_TO_18[] = {{1, Content::Cpu, MASK_CPU},
                                      {2, Content::AllocationTree, MASK_ALLOCATION_TREE},
                                      {3, Content::HeapDump, MASK_HEAP_DUMP},
                                      {4, Content::Heap, MASK_HEAP},
                                      {5, Content::Telemetry, MASK_TELEMETRY}};

const SectionRole* sectionOrder(int version) {
  if (version >= 27) return ORDER_FROM_27;
  if (version >= 19) return ORDER_FROM_19;
  return ORDER_UP_TO_18;
}

// Reads the section's magic and body at the reader's position and compares
// the body's CRC-32; the reader then stands after the section.
bool checkSection(InflatedFileDataReader* reader, long long length, unsigned int crc) {
  const unsigned int magic = static_cast<unsigned int>(reader->readU4(0));
  if (reader->getError() || magic != MAGIC) {
    MessageUtil::message("magic number error");
    return false;
  }
  if (length < 0) {
    MessageUtil::message("data reader error");
    return false;
  }
  unsigned int state;
  clearCRC32(&state);
  char* chunk = new char[CHECK_CHUNK];
  long long left = length;
  while (left > 0) {
    const int wanted = left < CHECK_CHUNK ? static_cast<int>(left) : CHECK_CHUNK;
    if (reader->readFully(chunk, wanted) != wanted) break;
    addCrc32b(&state, chunk, wanted);
    left -= wanted;
  }
  delete[] chunk;
  if (left > 0) {
    MessageUtil::message("data reader error");
    return false;
  }
  unsigned int computed = 0;
  if (length > 0) getCRC32(&computed, &state);
  if (computed != crc) {
    MessageUtil::message("crc error: %p, %p ", reinterpret_cast<void*>(static_cast<uintptr_t>(computed)),
                         reinterpret_cast<void*>(static_cast<uintptr_t>(crc)));
    return false;
  }
  return true;
}

// Copies a section body into a new file for the caller; a failure leaves no
// file behind.
void pump(InflatedFileDataReader* reader, const char* file, long long length, int version) {
  const int fd = open(file, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  FILE* out = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (out == nullptr) {
    if (fd >= 0) close(fd);
    MessageUtil::message("Could not open tmp file %s.", file);
    remove(file);
    return;
  }
  bool whole = true;
  if (length > 0 && version < 19) {
    // Dumps of old versions do not say their identifier width themselves.
    const int width = reader->getIDWidth();
    const unsigned char bytes[4] = {static_cast<unsigned char>(width >> 24),
                                    static_cast<unsigned char>(width >> 16),
                                    static_cast<unsigned char>(width >> 8),
                                    static_cast<unsigned char>(width)};
    whole = fwrite(bytes, 1, 4, out) == 4;
  }
  char* chunk = new char[PUMP_CHUNK];
  long long left = length;
  while (whole && left > 0) {
    const int wanted = left < PUMP_CHUNK ? static_cast<int>(left) : PUMP_CHUNK;
    const int got = reader->readFully(chunk, wanted);
    if (got > 0 && fwrite(chunk, 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
      MessageUtil::message("Could not write tmp file %s.", file);
      whole = false;
    } else if (got != wanted) {
      MessageUtil::message("Could not read the heap dump section.");
      whole = false;
    }
    left -= wanted;
  }
  delete[] chunk;
  if (fclose(out) != 0 && whole) {
    MessageUtil::message("Could not write tmp file %s.", file);
    whole = false;
  }
  if (!whole) remove(file);
}

// Moves to a section and reads its magic; false after logging.
bool openSection(InflatedFileDataReader* reader, const SectionEntry& entry, int index,
                 bool seekFailureIsFatal) {
  if (!reader->seek(entry.offset)) {
    MessageUtil::message("could not seek begin of section %d", index);
    if (seekFailureIsFatal) return false;
  }
  const unsigned int magic = static_cast<unsigned int>(reader->readU4(0));
  if (reader->getError() || magic != MAGIC) {
    MessageUtil::message("could not read magic number in section %d", index);
    return false;
  }
  return true;
}

// Checks section `index` at the reader's position; after a failed check of
// a section other than 0 and 6 the reader moves past it. False when the
// stream cannot be read on.
bool checkAt(InflatedFileDataReader* reader, SectionEntry* sections, int index) {
  SectionEntry& entry = sections[index];
  entry.readable = checkSection(reader, entry.length, entry.crc);
  if (entry.readable) return true;
  MessageUtil::message("could not read section %d (length %lld)", index, entry.length);
  if (index == CLASS_SECTION || index == JAVA_SECTION) return false;
  // A length no stream can hold saturates instead of wrapping into an end
  // that looks reachable; the seek then fails.
  const long long end =
      entry.length > LLONG_MAX - 4 - entry.offset ? LLONG_MAX : entry.offset + entry.length + 4;
  if (!reader->seek(end)) {
    MessageUtil::message("could not seek end of section: %lld", end);
    return false;
  }
  return true;
}

}  // namespace

int ProfilingSession::readHeader(InflatedFileDataReader* reader) {
  const unsigned int magic = static_cast<unsigned int>(reader->readU4(0));
  if (reader->getError() || magic != MAGIC) {
    MessageUtil::message("No Kelmorant snapshot %d", reader->getError() ? 0 : static_cast<int>(magic));
    return DAMAGED;
  }
  const int version = reader->readU4(0);
  _protocolVersion = version;
  if (version < OLDEST_VERSION) return 0;
  if (version > PROTOCOL_VERSION) return TOO_NEW;
  _headerFlag1 = reader->readByte(0) != 0;
  if (version > 13) _headerFlag2 = reader->readByte(0) != 0;
  if (version > 30) {
    _headerFlag3 = reader->readByte(0) != 0;
  } else {
    _headerFlag3 = _headerFlag2;
  }
  if (version > 13) {
    delete[] _infoString1;
    delete[] _infoString2;
    _infoString1 = reader->readString(nullptr);
    _infoString2 = reader->readString(nullptr);
  }
  _allocTreeRecordingType = reader->readU4(0);
  _snapshotTime = reader->readJLong(0);
  _idSize = reader->readU4(0);
  _vmStartTime = reader->readJLong(0);
  _allUrls = reader->readByte(0) != 0;
  _callTreeCollectionMethod = reader->readU4(0);
  if (version > 22) {
    _exceptionalCap = reader->readU4(0);
    _exceptionalTimeType = reader->readU4(0);
  }
  _arrayAllocations = version > 24 ? reader->readByte(1) != 0 : true;
  if (version >= 26) {
    _saveTime = reader->readJLong(0);
    _vmStartTimeSeconds = reader->readJLong(0);
  } else {
    _saveTime = 0;
    _vmStartTimeSeconds = 0;
  }
  if (version > 35) _vmIdentifier = reader->readJLong(0);
  if (reader->getError()) {
    MessageUtil::message("Snapshot header cut short.");
    return DAMAGED;
  }
  if (_idSize != 4 && _idSize != 8) {
    MessageUtil::message("Unsupported identifier width %d in snapshot.", _idSize);
    return DAMAGED;
  }
  reader->enableIDUpdate(true, _idSize);
  return version;
}

int ProfilingSession::read(InflatedFileDataReader* reader, int mask, const char* heapDumpFile) {
  mask |= MASK_CLASSES;
  const int version = readHeader(reader);
  _protocolVersion = version;
  if (version <= 0) return version;

  SectionEntry sections[SECTION_COUNT];
  int written = 0;  // from version 36 on: sections with an offset, empty bodies included
  for (SectionEntry& entry : sections) {
    entry.length = version <= 13 ? static_cast<long long>(static_cast<unsigned int>(reader->readU4(0)))
                                 : reader->readJLong(0);
    entry.offset = version > 35 ? reader->readJLong(0) : 0;
    entry.crc = static_cast<unsigned int>(reader->readU4(0));
    if (entry.offset != 0) ++written;
  }

  if (version <= 35) {
    for (int i = 0; i < SECTION_COUNT; ++i) {
      sections[i].offset = reader->getPos();
      if (!checkAt(reader, sections, i)) return DAMAGED;
    }
  } else {
    for (int n = 0; n < written; ++n) {
      const long long position = reader->getPos();
      int found = -1;
      for (int i = 0; i < SECTION_COUNT && found < 0; ++i) {
        if (sections[i].offset == position && sections[i].offset != 0) found = i;
      }
      if (found < 0) {
        MessageUtil::message("did not find section");
        return DAMAGED;
      }
      if (!checkAt(reader, sections, found)) return DAMAGED;
    }
  }

  if (!reader->seek(sections[CLASS_SECTION].offset)) {
    MessageUtil::message("could not seek begin of section 0");
  }
  if (sections[CLASS_SECTION].readable) {
    const unsigned int magic = static_cast<unsigned int>(reader->readU4(0));
    if (reader->getError() || magic != MAGIC) {
      MessageUtil::message("could not read magic number in section 0");
      return DAMAGED;
    }
    if (_classProfilingSession != nullptr && !_classProfilingSession->read(reader, version)) {
      MessageUtil::message("could not read section 0 (length %lld)", sections[CLASS_SECTION].length);
      return DAMAGED;
    }
  }

  const SectionRole* order = sectionOrder(version);
  for (int k = 0; k < 5; ++k) {
    const SectionRole& role = order[k];
    const SectionEntry& entry = sections[role.index];
    if (!entry.readable || (mask & role.mask) == 0) continue;
    const bool lenientSeek = role.content == Content::AllocationTree && version >= 27;
    if (!openSection(reader, entry, role.index, !lenientSeek)) return DAMAGED;
    switch (role.content) {
      case Content::HeapDump:
        if (heapDumpFile == nullptr) {
          MessageUtil::message("heap dump temp file expected.\n");
          return DAMAGED;
        }
        pump(reader, heapDumpFile, entry.length, version);
        break;
      case Content::Telemetry:
        // An empty body holds no table (a writer without a sampler part).
        // A table that does not decode keeps its whole rows and, like a
        // section that fails its check, does not stop the rest.
        if (entry.length > 0 && _samplerSession != nullptr && !_samplerSession->read(reader, version)) {
          MessageUtil::message("Could not read the telemetry section.");
        }
        break;
      case Content::Cpu:
        // A section that does not decode keeps what it read and does not
        // stop the rest.
        if (entry.length > 0 && _cpuProfilingSession != nullptr) {
          reader->limitTo(entry.offset + 4 + entry.length);
          _cpuProfilingSession->read(reader, version);
          reader->endLimit();
        }
        break;
      // An empty body (a part that wrote nothing) reads as nothing recorded.
      case Content::AllocationTree:
        if (_heapdump != nullptr && entry.length > 0) _heapdump->readAllocationTree(reader, version);
        break;
      case Content::Heap:
        if (_heapProfilingSession != nullptr && entry.length > 0) _heapProfilingSession->read(reader, version);
        break;
    }
  }

  const SectionEntry& javaPart = sections[JAVA_SECTION];
  if (!javaPart.readable) {
    MessageUtil::message("could not seek begin of section 6");
    return DAMAGED;
  }
  if (!openSection(reader, javaPart, JAVA_SECTION, true)) return DAMAGED;
  reader->updateIDs();
  return version;
}
