#ifndef TESTS_CLASSFILE_FIXTURES_H
#define TESTS_CLASSFILE_FIXTURES_H

#include <string>
#include <vector>

namespace dravencor {
class ClassFile;
}

// Shared steps of the class-file tests.
namespace fixtures {

// Bytes of a class compiled from tests/classfile/java (for example "Sample").
std::vector<unsigned char> compiledClass(const std::string& name);
std::string compiledClassDir();

// Reads both stages in one call (head and tail flags together).
dravencor::ClassFile* readWhole(const std::vector<unsigned char>& bytes);
// Reads in the two stages of the class-load path.
dravencor::ClassFile* readInTwoStages(const std::vector<unsigned char>& bytes);
// The written bytes; empty when the writer refused the class.
std::vector<unsigned char> write(dravencor::ClassFile* cf);

}  // namespace fixtures

#endif
