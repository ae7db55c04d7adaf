#ifndef DRAVENCOR_IO_CLASSFILEWRITER_DV_H
#define DRAVENCOR_IO_CLASSFILEWRITER_DV_H

namespace dravencor {

class ClassFile;

// Serialises a ClassFile; counts and lengths are computed from the objects.
class ClassFileWriter {
 public:
  // Writes cf into a new array (delete[] by the caller) and answers its
  // length. A class whose reading failed, or to which a constant could not
  // be added, is refused: the answer is 0 and *bytes null, so the caller
  // keeps the class as it was.
  static int writeToByteArray(char** bytes, ClassFile* cf);
  static bool writeByteArrayToFile(const char* bytes, int length, const char* path);
  static bool writeToFile(const char* path, ClassFile* cf);
};

}  // namespace dravencor

#endif
