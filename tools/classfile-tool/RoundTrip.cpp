#include "RoundTrip.h"

#include "dravencorc/io/ClassFileReader_dv.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace roundtrip {

using dravencor::ClassFile;
using dravencor::ClassFileReader;
using dravencor::ClassFileWriter;

ClassFile* readInTwoStages(const unsigned char* bytes, int length) {
  int head = 0;
  ClassFile* cf = ClassFileReader::readFromByteArray(bytes, length, &head, true, false, nullptr);
  if (!cf->getReadError()) {
    ClassFileReader::readFromByteArray(bytes + head, length - head, nullptr, false, true, cf);
  }
  return cf;
}

Outcome roundTrip(const std::vector<unsigned char>& bytes, std::vector<unsigned char>* written) {
  written->clear();
  ClassFile* cf = readInTwoStages(bytes.data(), static_cast<int>(bytes.size()));
  if (cf->getReadError()) {
    cf->freeInstance();
    return Outcome::UNREADABLE;
  }
  char* out = nullptr;
  int length = ClassFileWriter::writeToByteArray(&out, cf);
  cf->freeInstance();
  if (out != nullptr) written->assign(out, out + length);
  delete[] out;
  return *written == bytes ? Outcome::IDENTICAL : Outcome::DIFFERENT;
}

}  // namespace roundtrip
