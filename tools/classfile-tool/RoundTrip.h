#ifndef CLASSFILE_TOOL_ROUNDTRIP_H
#define CLASSFILE_TOOL_ROUNDTRIP_H

#include <vector>

namespace dravencor {
class ClassFile;
}

// Reading a class the way the class-load path does and writing it back.
namespace roundtrip {

enum class Outcome { IDENTICAL, UNREADABLE, DIFFERENT };

// Method code decoded into instructions and encoded again.
struct CodeTally {
  int arrays = 0;
  int identical = 0;
  int undecodable = 0;
  int different = 0;
};

// The two stages of the class-load path: head and light pass over the whole
// class, then the tail over the bytes from the head's end on. The class file
// is never null; it carries readError when either stage failed. The bytes
// must outlive the class file. The caller frees it with freeInstance().
dravencor::ClassFile* readInTwoStages(const unsigned char* bytes, int length);

// Decodes and re-encodes the code of every method of cf that has code,
// counting into tally; the class file is not changed.
void roundTripCode(dravencor::ClassFile* cf, CodeTally* tally);

// Reads in two stages and writes the class back into *written (cleared
// first); UNREADABLE when reading failed, else whether the bytes came back.
// With code, every method's code also makes the round trip through the
// instruction list, counted there.
Outcome roundTrip(const std::vector<unsigned char>& bytes, std::vector<unsigned char>* written,
                  CodeTally* code = nullptr);

}  // namespace roundtrip

#endif
