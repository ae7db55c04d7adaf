#include "dravencorc/io/ClassFileWriter_dv.h"

#include <cstdio>
#include <cstring>

#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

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
  DataOutput out;
  cf->write(&out);
  int length = out.getSize();
  char* result = new char[length > 0 ? length : 1];
  if (length > 0) std::memcpy(result, out.getBuffer(), static_cast<size_t>(length));
  *bytes = result;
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
