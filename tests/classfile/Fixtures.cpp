/*
 * Small steps the class-file tests chain together: a class name becomes bytes, bytes become a
 * ClassFile, and a ClassFile becomes bytes again. Both read functions return a raw pointer, so the
 * caller has to release the ClassFile.
 */
#include "Fixtures.h"

#include "ClassCorpus.h"
#include "RoundTrip.h"
#include "dravencorc/io/ClassFileReader_dv.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"

namespace fixtures {

std::string compiledClassDir() { return CLASSFILE_FIXTURE_DIR; }

std::vector<unsigned char> compiledClass(const std::string& name) {
  std::vector<unsigned char> bytes;
  classcorpus::readFile(compiledClassDir() + "/" + name + ".class", &bytes);
  return bytes;
}

dravencor::ClassFile* readWhole(const std::vector<unsigned char>& bytes) {
  return dravencor::ClassFileReader::readFromByteArray(bytes.data(), static_cast<int>(bytes.size()),
                                                       nullptr, true, true, nullptr);
}

dravencor::ClassFile* readInTwoStages(const std::vector<unsigned char>& bytes) {
  return roundtrip::readInTwoStages(bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<unsigned char> write(dravencor::ClassFile* cf) {
  char* out = nullptr;
  int length = dravencor::ClassFileWriter::writeToByteArray(&out, cf);
  std::vector<unsigned char> bytes;
  // The writer's buffer is copied and then deleted here, so callers own nothing but the vector.
  if (out != nullptr) bytes.assign(out, out + length);
  delete[] out;
  return bytes;
}

}  // namespace fixtures
