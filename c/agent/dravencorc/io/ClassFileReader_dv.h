#ifndef DRAVENCOR_IO_CLASSFILEREADER_DV_H
#define DRAVENCOR_IO_CLASSFILEREADER_DV_H

namespace dravencor {

class ClassFile;

// Turns class bytes into a ClassFile, in the stages the class-load path
// uses: first the head and the light pass over the whole class (which tells
// whether the class needs rewriting), later, only for classes that are
// rewritten, the tail over the bytes from the head's end on:
//
//   int head = 0;
//   ClassFile* cf = readFromByteArray(bytes, length, &head, true, false, nullptr);
//   ... if cf->getReadError(): leave the class alone ...
//   readFromByteArray(bytes + head, length - head, nullptr, false, true, cf);
//
// Both calls must see the same bytes, which must stay alive and unchanged
// until the class has been written.
class ClassFileReader {
 public:
  // With head: the head stage; on failure the class file comes back at once
  // (the head length is not stored); otherwise the head length is stored
  // when headLength is not null and, without tail, the light pass runs.
  // With tail: the tail stage. With neither: cf unchanged. cf null takes a
  // new class file. Never answers null.
  static ClassFile* readFromByteArray(const unsigned char* bytes, int length, int* headLength,
                                      bool head, bool tail, ClassFile* cf);
  // Reads a whole class from a file; null when the file holds no bytes. The
  // class file owns the bytes read and frees them when taken again.
  static ClassFile* readFromFile(const char* path);
  // Reads a file into a new zeroed array (delete[] by the caller); answers
  // its size, or 0 on any failure (logged).
  static int readByteArrayFromFile(char** bytes, const char* path);
};

}  // namespace dravencor

#endif
