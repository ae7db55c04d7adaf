#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "shared/ClassProfilingSession.h"
#include "shared/Counter.h"
#include "shared/CpuProfilingSession.h"
#include "shared/Crc32.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/Heapdump.h"
#include "shared/MessageUtil.h"
#include "shared/ProfilingSession.h"
#include "shared/ProfilingSessionHelper.h"
#include "shared/TempFile.h"
#include "shared/TempFileCopy.h"

namespace {

const char* const CHECK_TMP = "Please check your TMP and TMPDIR environment variables.";

void couldNotOpen(const std::string& path) {
  MessageUtil::message("Could not open temp file %s.  %s", path.empty() ? "(none)" : path.c_str(), CHECK_TMP);
}

// The size of an open file, leaving it at its start; -1 when it cannot be told.
long long fileLength(FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long long length = std::ftell(file);
  if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return length;
}

}  // namespace

void Heapdump::handleCmdHeapDump(DataWriter* out, DataReader* in) {
  unsigned char request[8];
  // A cut request reads as zeros from the cut on, so it takes no new dump.
  for (unsigned char& byte : request) byte = in->readByte(0);
  const bool sendPath = request[0] != 0;
  const bool hprof = request[1] != 0;
  const bool hprofOption = request[2] != 0;
  const bool optionA = request[3] != 0;
  const bool optionB = request[4] != 0;
  const bool optionC = request[5] != 0;
  const bool primitiveData = request[6] != 0;
  const bool dumpNow = request[7] != 0;
  JNIEnv* env = out->getJNIEnv();

  // A capture another thread runs now owns the file: this command fails.
  const bool slot = enterDumpSlot();
  bool failed = !slot;
  if (slot && dumpNow) {
    if (hprof) {
      const std::string path = doHprofDump(optionA, hprofOption, env);
      if (path.empty()) {
        failed = true;
      } else {
        forgetDumpFile();
        _dumpPath = path;
        _hprof = true;
      }
    } else {
      failed = capture(optionA, optionC, primitiveData, optionB, env);
    }
    // The front end asked for this dump itself.
    _newHeapdump = false;
  }
  // A snapshot written later carries no dump: the front end has it.
  if (slot) _delivered = true;

  if (failed || _dumpPath.empty()) {
    if (!failed) couldNotOpen(_dumpPath);
    out->writeU4(0);
  } else if (sendPath) {
    // Readable for the front end, writable only by us: a dump others could
    // change would be read as ours.
    chmod(_dumpPath.c_str(), TempFile::FRONT_END_MODE);
    out->writeU4(2);
    out->writeString(_dumpPath.c_str());
    if (ProfilingSessionHelper::isKeepTempSnapshots()) {
      MessageUtil::message("Keeping temp snapshot %s", _dumpPath.c_str());
    }
  } else {
    sendDumpInline(out);
  }
  if (slot) leaveDumpSlot();

  if (ClassProfilingSession* classes = _session->getClassProfilingSession()) {
    classes->writeMethodDescriptions(out, true, false);
    classes->writeClassDescriptions(out, true);
  } else {
    out->writeByte(0);
    out->writeByte(0);
  }
  out->writeJLong(Counter::getUsec());
  out->writeU4(0);
  if (CpuProfilingSession* cpu = _session->getCpuProfilingSession()) {
    cpu->handleCmdThreadDescriptions(out);
  } else {
    out->writeByte(0);  // no threads
    out->writeU4(0);    // no bookmarks
    out->writeByte(0);  // no method and class descriptions
    out->writeByte(0);
  }
}

void Heapdump::sendDumpInline(DataWriter* out) {
  FILE* file = std::fopen(_dumpPath.c_str(), "rb");
  const long long length = file != nullptr ? fileLength(file) : -1;
  if (length < 0) {
    if (file != nullptr) std::fclose(file);
    couldNotOpen(_dumpPath);
    out->writeU4(0);
    return;
  }
  out->writeU4(1);
  out->writeJLong(length);
  // The file is copied in chunks; once the length is out, a read error pads
  // with zeros so the stream stays in step, and the checksum cannot match.
  std::unique_ptr<char[]> chunk(new char[TempFileCopy::CHUNK]);
  unsigned int crc;
  clearCRC32(&crc);
  long long sent = 0;
  bool readError = false;
  while (sent < length) {
    const long long left = length - sent;
    const size_t wanted = left < TempFileCopy::CHUNK ? static_cast<size_t>(left) : TempFileCopy::CHUNK;
    size_t got = readError ? 0 : std::fread(chunk.get(), 1, wanted, file);
    if (got < wanted && !readError) {
      readError = true;
      MessageUtil::message("ERROR: Could not read tmp file.");
    }
    if (got == 0) {
      std::memset(chunk.get(), 0, wanted);
      got = wanted;
    } else {
      addCrc32b(&crc, chunk.get(), static_cast<int>(got));
    }
    out->writeBuffered(chunk.get(), static_cast<int>(got));
    sent += static_cast<long long>(got);
  }
  std::fclose(file);
  unsigned int sentCrc;
  getCRC32(&sentCrc, &crc);
  if (readError) {
    // Never the checksum of the padded bytes, whatever they were.
    out->writeU4(static_cast<int>(~sentCrc));
  } else if (_hprof) {
    out->writeU4(static_cast<int>(sentCrc));
  } else {
    // The capture's checksum: a file changed since it was written is
    // rejected by the front end.
    out->writeU4(static_cast<int>(_dumpChecksum));
  }
  if (ProfilingSessionHelper::isKeepTempSnapshots()) {
    MessageUtil::message("Keeping temp snapshot %s", _dumpPath.c_str());
  } else {
    forgetDumpFile();
  }
}

void Heapdump::write(DataWriter* out) {
  // During a capture there is no finished dump to copy.
  if (!enterDumpSlot()) return;
  FILE* file = _delivered || _dumpPath.empty() ? nullptr : std::fopen(_dumpPath.c_str(), "rb");
  if (file != nullptr) {
    const long long length = fileLength(file);
    if (length > 0) TempFileCopy::toWriter(file, length, out);
    std::fclose(file);
  }
  leaveDumpSlot();
}
