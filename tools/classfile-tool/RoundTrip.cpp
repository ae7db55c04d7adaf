/*
 * Checks whether a class comes back byte for byte after being read and written. roundTrip parses
 * the bytes in two stages, hands the parsed class to roundTripCode if a tally was given, then
 * writes it out and compares. The code check uses the same ClassFile, so it must run before that
 * is freed, and its counts add to what the tally already holds.
 */
#include "RoundTrip.h"

#include "dravencorc/io/ClassFileReader_dv.h"
#include <cstring>

#include "dravencorc/io/ByteCodeReader_dv.h"
#include "dravencorc/io/ByteCodeWriter_dv.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"

namespace roundtrip {

using dravencor::ClassFile;
using dravencor::ClassFileReader;
using dravencor::ClassFileWriter;
using dravencor::CodeAttribute;
using dravencor::InstructionVector;
using dravencor::MethodInfo;

ClassFile* readInTwoStages(const unsigned char* bytes, int length) {
  int head = 0;
  ClassFile* cf = ClassFileReader::readFromByteArray(bytes, length, &head, true, false, nullptr);
  // The second stage starts at head, the offset set by the first, so it runs only when that stage
  // left no read error. It is given the same cf to continue with.
  if (!cf->getReadError()) {
    ClassFileReader::readFromByteArray(bytes + head, length - head, nullptr, false, true, cf);
  }
  return cf;
}

void roundTripCode(ClassFile* cf, CodeTally* tally) {
  for (MethodInfo* method : cf->getMethods()) {
    CodeAttribute* code = static_cast<CodeAttribute*>(method->findAttribute("CodeAttribute"));
    if (code == nullptr) continue;
    tally->arrays++;
    char* bytes = nullptr;
    int length = code->getCode(&bytes);
    InstructionVector* list = dravencor::ByteCodeReader::readByteCode(bytes, length);
    if (list == nullptr) {
      tally->undecodable++;
      continue;
    }
    char* encoded = nullptr;
    int encodedLength = dravencor::ByteCodeWriter::writeByteCode(&encoded, list);
    dravencor::releaseInstructionList(list);
    // Lengths are compared first, so memcmp never runs past the end of the shorter array.
    bool same = encodedLength == length &&
                std::memcmp(encoded, bytes, static_cast<size_t>(length)) == 0;
    delete[] encoded;
    if (same) {
      tally->identical++;
    } else {
      tally->different++;
    }
  }
}

Outcome roundTrip(const std::vector<unsigned char>& bytes, std::vector<unsigned char>* written,
                  CodeTally* code) {
  written->clear();
  ClassFile* cf = readInTwoStages(bytes.data(), static_cast<int>(bytes.size()));
  if (cf->getReadError()) {
    cf->freeInstance();
    return Outcome::UNREADABLE;
  }
  if (code != nullptr) roundTripCode(cf, code);
  char* out = nullptr;
  int length = ClassFileWriter::writeToByteArray(&out, cf);
  cf->freeInstance();
  // When out is null, written stays empty from the clear above, and any non-empty input then
  // counts as DIFFERENT.
  if (out != nullptr) written->assign(out, out + length);
  delete[] out;
  return *written == bytes ? Outcome::IDENTICAL : Outcome::DIFFERENT;
}

}  // namespace roundtrip
