/*
 * Stores blocks of bytes in a temporary file and finds them again by offset. The file records
 * neither lengths nor block borders, so the caller must keep the offset returned by an append
 * together with the length. createTempFile has to succeed first; without an open file an append
 * returns -1 and an update 0. The reader and writer helpers sit on top of swapOut and swapIn and
 * share the _staging buffer for small blocks, so two of them must not run at once on the same
 * object.
 */
#include "shared/Heapdump.h"

#include <cstring>
#include <memory>

#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/MessageUtil.h"
#include "shared/TempFile.h"

namespace {

const char* const CHECK_TMP = "Please check your TMP and TMPDIR environment variables.";

}  // namespace

bool Heapdump::createTempFile() {
  // Drops any earlier swap file, which makes every offset handed out for it meaningless.
  deleteTempFile();
  // A fresh exclusive name each time: a name someone else took is never opened.
  _swapFile = TempFile::open("kmr", 0600, "w+b", &_swapPath);
  if (_swapFile == nullptr) {
    if (_swapPath.empty()) {
      MessageUtil::message("Could not get temp file name. %s", CHECK_TMP);
    } else {
      MessageUtil::message("Could not create temp file %s.  %s", _swapPath.c_str(), CHECK_TMP);
    }
    return false;
  }
  return true;
}

void Heapdump::deleteTempFile() {
  if (_swapFile == nullptr) return;
  std::fclose(_swapFile);
  // Cleared so that a repeated call returns at once instead of closing the file twice.
  _swapFile = nullptr;
  std::remove(_swapPath.c_str());
}

// Appends a block and returns where it starts: with 100 bytes in the file, a block of 20 returns
// 100 and the next one 120. Null data stores zeros, which reserves room for a later swapUpdate.
long Heapdump::swapOut(const void* data, int length) {
  if (_swapFile == nullptr || length < 0) return -1;
  // Reads and updates move the file position, and a stream opened for both needs a seek between
  // reading and writing.
  if (std::fseek(_swapFile, 0, SEEK_END) != 0) {
    MessageUtil::message("Could not seek tmp file. Aborting. %s", CHECK_TMP);
    return -1;
  }
  const long offset = std::ftell(_swapFile);
  if (offset < 0) {
    MessageUtil::message("Could not get tmp file position. Aborting. %s", CHECK_TMP);
    return -1;
  }
  std::unique_ptr<char[]> zeros;
  if (data == nullptr && length > 0) {
    zeros.reset(new char[static_cast<size_t>(length)]());
    data = zeros.get();
  }
  // Flushed at once: a block the disk did not take must fail here, not at
  // some later read.
  if (std::fwrite(data, 1, static_cast<size_t>(length), _swapFile) != static_cast<size_t>(length) ||
      std::fflush(_swapFile) != 0) {
    MessageUtil::message("Could not write tmp file %s. Aborting. %s", _swapPath.c_str(), CHECK_TMP);
    return -1;
  }
  return offset;
}

// A zero length succeeds even without a file. After a failure the buffer may be partly
// overwritten, so its content must not be used.
bool Heapdump::swapIn(void* buffer, int length, long offset) {
  if (length == 0) return true;
  if (_swapFile == nullptr || length < 0) return false;
  if (std::fseek(_swapFile, offset, SEEK_SET) != 0) {
    MessageUtil::message("Could not seek tmp file to pos %d. Aborting.  %s", static_cast<int>(offset), CHECK_TMP);
    return false;
  }
  if (std::fread(buffer, 1, static_cast<size_t>(length), _swapFile) != static_cast<size_t>(length)) {
    MessageUtil::message("Could not read tmp file %s. Aborting.  %s", _swapPath.c_str(), CHECK_TMP);
    return false;
  }
  return true;
}

// Overwrites a block in place. Only a result equal to length means success; a failed flush counts
// as 0 bytes even when fwrite took them all.
int Heapdump::swapUpdate(const void* data, int length, long offset) {
  if (_swapFile == nullptr || length < 0 || data == nullptr) return 0;
  if (std::fseek(_swapFile, offset, SEEK_SET) != 0) {
    MessageUtil::message("Could not seek tmp file. Aborting. %s", CHECK_TMP);
    return 0;
  }
  size_t written = std::fwrite(data, 1, static_cast<size_t>(length), _swapFile);
  if (std::fflush(_swapFile) != 0) written = 0;
  if (written != static_cast<size_t>(length)) {
    MessageUtil::message("Could not write tmp file %s. Aborting. %s", _swapPath.c_str(), CHECK_TMP);
  }
  return static_cast<int>(written);
}

long Heapdump::readDataToSwap(DataReader* in, int length) {
  if (length < 0) return -1;
  // Blocks below the staging size need no allocation.
  std::unique_ptr<char[]> heap;
  char* buffer = _staging;
  if (length >= STAGING_SIZE) {
    heap.reset(new char[static_cast<size_t>(length)]());
    buffer = heap.get();
  } else {
    // _staging still holds the previous block, so it is cleared first. If only 60 of 100 bytes
    // arrive, the block is stored as those 60 and 40 zeros, at full length.
    std::memset(buffer, 0, static_cast<size_t>(length));
  }
  int got = 0;
  while (got < length && !in->getError()) {
    const int n = in->read(buffer + got, length - got);
    if (n <= 0) break;
    got += n;
  }
  return swapOut(buffer, length);
}

bool Heapdump::writeDataFromSwap(DataWriter* out, int length, long offset) {
  if (length < 0) return false;
  std::unique_ptr<char[]> heap;
  char* buffer = _staging;
  if (length >= STAGING_SIZE) {
    heap.reset(new char[static_cast<size_t>(length)]);
    buffer = heap.get();
  }
  // Nothing is sent until the whole block has been read, so a false result leaves the output
  // untouched.
  if (!swapIn(buffer, length, offset)) return false;
  out->writeBuffered(buffer, length);
  return true;
}
