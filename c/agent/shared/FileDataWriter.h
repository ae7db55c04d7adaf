#ifndef KELMORANT_SHARED_FILEDATAWRITER_H
#define KELMORANT_SHARED_FILEDATAWRITER_H

#include <cstdio>

#include "shared/DataWriter.h"

// Writes to an open FILE* (snapshot builds, the CPU swap file, heap-dump
// files) and keeps a running CRC-32 of every byte sent, so the snapshot
// writer can checksum sections and patch its section table. The file is
// neither opened nor closed by the writer.
class FileDataWriter : public DataWriter {
 public:
  FileDataWriter(JNIEnv* env, jobject javaObject, FILE* file);

  int mdSend(const void* data, int length) override;

  // Each of these flushes the buffer first.
  void resetCRC32();
  // The CRC-32 of everything sent since the last reset; more may follow.
  unsigned int getCRC32();
  long getPos();
  int seek(long offset, int whence);

  FILE* getFile() const { return _file; }

 private:
  unsigned int _crc;
  FILE* _file;
};

#endif
