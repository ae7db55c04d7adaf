#ifndef CLASSFILE_TOOL_ROUNDTRIP_H
#define CLASSFILE_TOOL_ROUNDTRIP_H

#include <vector>

namespace dravencor {
class ClassFile;
}

// Reading a class the way the class-load path does and writing it back.
namespace roundtrip {

enum class Outcome { IDENTICAL, UNREADABLE, DIFFERENT };

// The two stages of the class-load path: head and light pass over the whole
// class, then the tail over the bytes from the head's end on. The class file
// is never null; it carries readError when either stage failed. The bytes
// must outlive the class file. The caller frees it with freeInstance().
dravencor::ClassFile* readInTwoStages(const unsigned char* bytes, int length);

// Reads in two stages and writes the class back into *written (cleared
// first); UNREADABLE when reading failed, else whether the bytes came back.
Outcome roundTrip(const std::vector<unsigned char>& bytes, std::vector<unsigned char>* written);

}  // namespace roundtrip

#endif
