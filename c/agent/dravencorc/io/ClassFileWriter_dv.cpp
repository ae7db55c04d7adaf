#include "dravencorc/io/ClassFileWriter_dv.h"

#include <cstdio>

#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

static const int WRITE_SLACK = 64;  // bytes beyond the read length

int ClassFileWriter::writeToByteArray(char** bytes, ClassFile* cf) {
  *bytes = nullptr;
  if (cf->getReadError()) {
    Log::error("class that could not be read is not written");
    return 0;
  }
  if (cf->hasConstantPoolError()) {
    Log::error("class whose constant pool overflowed is not written");
    return 0;
  }
  // Room for as many bytes as were read: a class written back unchanged
  // fits without growing, and its buffer is handed over without a copy.
  DataOutput out(cf->getReadLength() + WRITE_SLACK);
  cf->write(&out);
  int length = out.getSize();
  *bytes = out.releaseBuffer();
  return length;
}

bool ClassFileWriter::writeByteArrayToFile(const char* bytes, int length, const char* path) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    Log::error("%s can not be written", path);
    return false;
  }
  bool ok = length <= 0 ||
            std::fwrite(bytes, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
  if (!ok) Log::error("write error");
  if (std::fflush(file) != 0 && ok) {
    Log::error("write error");
    ok = false;
  }
  if (std::fclose(file) != 0) {
    if (ok) Log::error("close error");
    ok = false;
  }
  return ok;
}

bool ClassFileWriter::writeToFile(const char* path, ClassFile* cf) {
  char* bytes;
  int length = writeToByteArray(&bytes, cf);
  if (bytes == nullptr) return false;
  bool ok = writeByteArrayToFile(bytes, length, path);
  delete[] bytes;
  return ok;
}

}  // namespace dravencor
