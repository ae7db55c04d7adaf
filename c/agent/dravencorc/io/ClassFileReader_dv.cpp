/*
 * Loads class bytes into a ClassFile, from memory in separate stages or from a file in one go. The
 * file path reads everything into one array, runs head and tail over it and then gives the array
 * to the class file, whose texts and code point into it.
 */
#include "dravencorc/io/ClassFileReader_dv.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace dravencor {

ClassFile* ClassFileReader::readFromByteArray(const unsigned char* bytes, int length,
                                              int* headLength, bool head, bool tail,
                                              ClassFile* cf) {
  if (cf == nullptr) cf = ClassFile::getInstance();
  // The input is only read; texts and code keep pointing into it.
  DataInput in(reinterpret_cast<char*>(const_cast<unsigned char*>(bytes)), length);
  if (head) {
    cf->readHead(&in);
    if (cf->getReadError()) return cf;
    // Taken before the light pass moves the input on, because the tail stage has to start where
    // the head ended.
    if (headLength != nullptr) *headLength = in.getBytesRead();
    if (!tail) {
      cf->readMethodNamesAndAnnotations(&in);
      return cf;
    }
  }
  if (tail) cf->readTail(&in);
  return cf;
}

ClassFile* ClassFileReader::readFromFile(const char* path) {
  char* bytes = nullptr;
  int length = readByteArrayFromFile(&bytes, path);
  // A failure leaves the pointer null and an empty file leaves a one-byte array; delete[] handles
  // both.
  if (length < 1) {
    delete[] bytes;
    return nullptr;
  }
  ClassFile* cf = readFromByteArray(reinterpret_cast<unsigned char*>(bytes), length, nullptr, true,
                                    true, nullptr);
  // Also done when reading failed, since the class file comes back in that case too and the array
  // needs an owner.
  cf->adoptClassBytes(bytes);
  return cf;
}

int ClassFileReader::readByteArrayFromFile(char** bytes, const char* path) {
  *bytes = nullptr;
  struct stat info;
  if (stat(path, &info) != 0) {
    Log::error("%s does not exist", path);
    return 0;
  }
  // Lengths are int here, so a larger size would not survive the cast below.
  if (info.st_size > INT_MAX) {
    Log::error("%s is too large", path);
    return 0;
  }
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    Log::error("%s does not exist", path);
    return 0;
  }
  int size = static_cast<int>(info.st_size);
  char* buffer = new char[size > 0 ? size : 1]();
  // A short read counts as failure; *bytes is still null then, as it is set only after the file
  // has closed without error.
  if (std::fread(buffer, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
    Log::error("read error");
    std::fclose(file);
    delete[] buffer;
    return 0;
  }
  if (std::fclose(file) != 0) {
    Log::error("close error");
    delete[] buffer;
    return 0;
  }
  *bytes = buffer;
  return size;
}

}  // namespace dravencor
