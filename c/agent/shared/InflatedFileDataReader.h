#ifndef KELMORANT_SHARED_INFLATEDFILEDATAREADER_H
#define KELMORANT_SHARED_INFLATEDFILEDATAREADER_H

#include <cstdio>

#include "shared/DataReader.h"

// Reads the uncompressed content of a gzip file (a saved snapshot). The file
// is inflated once, when the reader is built, into a temporary file that is
// removed from its directory at once; reading and seeking then work on that
// copy, so moving back to an earlier offset costs a plain seek instead of
// restarting the decompression. Offsets are 64-bit. A file that cannot be
// opened, or a temporary copy that cannot be made (logged), leaves the error
// flag set from the start; a damaged gzip stream keeps what inflated before
// the damage. The end of the data sets the error flag. A plain file that is
// not gzip-compressed reads as it is.
class InflatedFileDataReader : public DataReader {
 public:
  static const int INFLATE_CHUNK = 65536;  // bytes inflated per step

  explicit InflatedFileDataReader(const char* path);
  ~InflatedFileDataReader() override;
  InflatedFileDataReader(const InflatedFileDataReader&) = delete;
  InflatedFileDataReader& operator=(const InflatedFileDataReader&) = delete;

  // The bytes left (at most INT_MAX); 0 once the stream has failed.
  int available() override;
  int mdRead(char* buffer, int length) override;

  // The offset of the next byte in the uncompressed content.
  long long getPos() const { return _position; }
  // Moves to an offset from the start; false (and nothing changes) when the
  // offset lies outside the content or the copy cannot seek. A failed stream
  // stays failed.
  bool seek(long long offset);
  long long getLength() const { return _length; }
  // Reads end at `end` as at the end of the data (and available() counts
  // to it), so that a section's reader cannot run into the next section.
  void limitTo(long long end);
  // Lifts the limit; a failure that only the limit caused is forgotten.
  void endLimit();
  // Whether the gzip file could be opened and copied at all.
  bool isOpen() const { return _copy != nullptr; }

 private:
  // Inflates the whole file into the copy; false when nothing could be read.
  bool inflate(const char* path);

  FILE* _copy;  // owned, already unlinked
  long long _length;
  long long _limit = -1;   // end of reads, -1 none
  bool _limitHit = false;
  long long _position;
};

#endif
