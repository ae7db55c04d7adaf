/*
 * Unpacks a gzip file whole in the constructor, after which mdRead, seek and available work on the
 * temporary copy. _position mirrors the file offset of _copy, so code that moves one must move the
 * other. A limit narrows what mdRead and available see, and _limitHit remembers that a read failed
 * because of it.
 */
#include "shared/InflatedFileDataReader.h"

#include <climits>
#include <string>

#include <unistd.h>
#include <zlib.h>

#include "shared/MessageUtil.h"
#include "shared/TempFile.h"

InflatedFileDataReader::InflatedFileDataReader(const char* path)
    : _copy(nullptr), _length(0), _position(0) {
  if (!inflate(path)) {
    setError();
  }
}

InflatedFileDataReader::~InflatedFileDataReader() {
  if (_copy != nullptr) fclose(_copy);
}

bool InflatedFileDataReader::inflate(const char* path) {
  if (path == nullptr) return false;
  gzFile in = gzopen(path, "rb");
  if (in == nullptr) return false;
  std::string copyPath;
  _copy = TempFile::open("kms", 0600, "w+b", &copyPath);
  if (_copy == nullptr) {
    MessageUtil::message(
        "Could not create temp file %s.  Please check your TMP and TMPDIR environment variables.",
        TempFile::pattern("kms").c_str());
    gzclose(in);
    return false;
  }
  // Nobody else needs the name: the copy goes away with the reader, even
  // when the process ends without deleting it.
  unlink(copyPath.c_str());
  char* chunk = new char[INFLATE_CHUNK];
  bool written = true;
  while (written) {
    const int got = gzread(in, chunk, INFLATE_CHUNK);
    if (got <= 0) break;  // the end, or damage: what came before stays readable
    // A short write ends the loop, and the check after it then discards the copy together with the
    // length counted so far.
    written = fwrite(chunk, 1, static_cast<size_t>(got), _copy) == static_cast<size_t>(got);
    _length += got;
  }
  delete[] chunk;
  gzclose(in);
  // The stream turns from writing to reading here, which C stdio permits only after a flush or a
  // reposition. The flush also brings out a full disk that buffered writes may have hidden until
  // now.
  if (!written || fflush(_copy) != 0 || fseeko(_copy, 0, SEEK_SET) != 0) {
    MessageUtil::message("Could not write temp file %s. Maybe your disk is full.", copyPath.c_str());
    fclose(_copy);
    _copy = nullptr;
    _length = 0;
    return false;
  }
  return true;
}

int InflatedFileDataReader::available() {
  if (getError()) return 0;
  const long long end = _limit >= 0 && _limit < _length ? _limit : _length;
  const long long left = end - _position;
  if (left < 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int InflatedFileDataReader::mdRead(char* buffer, int length) {
  if (length < 1) return 0;
  if (_copy == nullptr) {
    setError();
    return -1;
  }
  // With the limit at 400 and the position at 390, a request for 64 bytes is cut to 10; the next
  // call finds nothing left and fails with _limitHit set.
  if (_limit >= 0) {
    const long long left = _limit - _position;
    if (left <= 0) {
      _limitHit = true;
      setError();
      return -1;
    }
    if (left < length) length = static_cast<int>(left);
  }
  const size_t got = fread(buffer, 1, static_cast<size_t>(length), _copy);
  if (got == 0) {
    setError();
    return -1;
  }
  _position += static_cast<long long>(got);
  return static_cast<int>(got);
}

void InflatedFileDataReader::limitTo(long long end) {
  _limit = end;
  _limitHit = false;
}

void InflatedFileDataReader::endLimit() {
  // An error from the real end of the data does not set _limitHit, so by itself it outlives the
  // limit.
  if (_limitHit) clearError();
  _limit = -1;
  _limitHit = false;
}

bool InflatedFileDataReader::seek(long long offset) {
  if (_copy == nullptr || offset < 0 || offset > _length) return false;
  // The offset may equal _length; the next read then reports the end. _position changes only once
  // the file has really moved.
  if (fseeko(_copy, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  _position = offset;
  return true;
}
