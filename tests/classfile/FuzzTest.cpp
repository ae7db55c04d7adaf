#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "ClassCorpus.h"
#include "NopInsertion.h"
#include "RoundTrip.h"
#include "dravencorc/io/ClassFileReader_dv.h"
#include "dravencorc/io/ClassFileWriter_dv.h"
#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/CPInfo_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantClassInfo_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"
#include "dravencorc/structures/FieldInfo_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"

using namespace dravencor;

// JDK classes cut short or with bits flipped at random points (fixed seed).
// Each input must either set readError or read completely; a class that
// reads must write back exactly the bytes it was read from (everything the
// reader accepts it reproduces), and every name the model hands out must be
// there. Its code is then decoded and rewritten as well. KELMORANT_FUZZ_COUNT raises the bounded count of a CI run.
namespace {

const uint32_t SEED = 0x6B656C6D;
const int DEFAULT_COUNT = 30000;

int fuzzCount() {
  const char* value = std::getenv("KELMORANT_FUZZ_COUNT");
  int count = value != nullptr ? std::atoi(value) : 0;
  return count > 0 ? count : DEFAULT_COUNT;
}

// Library log lines of the damaged inputs would fill the test's output.
class SilencedStderr {
 public:
  SilencedStderr() : saved(dup(STDERR_FILENO)) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~SilencedStderr() {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }

 private:
  int saved;
};

void expectNamed(const char* bytes, int length, const char* what) {
  EXPECT_TRUE(bytes != nullptr || length == 0) << what;
}

// Walks every name look-up of a class that was read.
void touchEverything(ClassFile* cf) {
  for (CPInfo* entry : cf->getConstantPool()) {
    if (entry == nullptr) continue;
    ASSERT_NE(nullptr, entry->getVerbose());
    if (entry->instanceOf("ConstantClassInfo")) {
      ConstantClassInfo* cls = static_cast<ConstantClassInfo*>(entry);
      expectNamed(cls->getName(), cls->getNameLength(), "class");
    }
  }
  ASSERT_NE(nullptr, cf->findConstantPoolEntry(cf->getThisClass(), "ConstantClassInfo"));
  std::vector<AbstractStructureWithAttributes*> owners = {cf};
  for (FieldInfo* field : cf->getFields()) owners.push_back(field);
  for (MethodInfo* method : cf->getMethods()) {
    owners.push_back(method);
    AttributeInfo* code = method->findAttribute("CodeAttribute");
    if (code != nullptr) owners.push_back(code);
  }
  for (AbstractStructureWithAttributes* owner : owners) {
    if (owner != cf && !owner->instanceOf("AttributeInfo")) {
      ClassMember* member = static_cast<ClassMember*>(owner);
      ASSERT_NE(nullptr, member->getName());
      ASSERT_NE(nullptr, member->getSignature());
    }
    for (AttributeInfo* attribute : owner->getAttributes()) {
      ASSERT_NE(nullptr, attribute);
      ASSERT_NE(nullptr, attribute->getName());
    }
  }
  for (ConstantUtf8Info* type : cf->getAnnotationTypes()) ASSERT_NE(nullptr, type);
}

struct Tally {
  int truncated = 0;
  int flipped = 0;
  int readable = 0;
  roundtrip::CodeTally code;
  nops::Tally rewritten;
};

// Damaged code goes through the instruction reader and writer and through
// code insertion, which must refuse what they cannot handle; whatever is
// rewritten must make a class that reads again.
void rewriteCode(ClassFile* cf, int n, Tally* tally) {
  roundtrip::roundTripCode(cf, &tally->code);
  nops::insertNops(cf, n % 4 == 1, &tally->rewritten);
  char* out = nullptr;
  int length = ClassFileWriter::writeToByteArray(&out, cf);
  if (out == nullptr) return;
  ClassFile* again = ClassFileReader::readFromByteArray(reinterpret_cast<unsigned char*>(out), length,
                                                        nullptr, true, true, nullptr);
  EXPECT_FALSE(again->getReadError()) << "input " << n << " rewritten into an unreadable class";
  again->freeInstance();
  delete[] out;
}

TEST(ClassFileFuzzTest, DamagedJdkClassesReadOrFailCleanly) {
  std::string dir;
  ASSERT_TRUE(classcorpus::extractJdkImage(KELMORANT_JIMAGE, KELMORANT_JDK_MODULES, &dir));
  std::vector<std::string> paths;
  bool listed = classcorpus::listClassFiles(dir, &paths);
  std::vector<std::vector<unsigned char>> corpus;
  std::mt19937 random(SEED);
  // A fixed sample of the image keeps the run's memory small.
  const size_t sampleSize = 2000;
  for (size_t i = 0; listed && i < sampleSize && !paths.empty(); i++) {
    std::vector<unsigned char> bytes;
    if (classcorpus::readFile(paths[random() % paths.size()], &bytes)) corpus.push_back(bytes);
  }
  classcorpus::removeTree(dir);
  ASSERT_TRUE(listed);
  ASSERT_EQ(sampleSize, corpus.size());

  const int count = fuzzCount();
  Tally tally;
  {
    SilencedStderr silence;
    std::vector<unsigned char> input;
    for (int n = 0; n < count && !testing::Test::HasFatalFailure(); n++) {
      const std::vector<unsigned char>& original = corpus[random() % corpus.size()];
      input = original;
      bool truncate = random() % 3 == 0;
      if (truncate) {
        input.resize(random() % original.size());
        tally.truncated++;
      } else {
        int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; i++) {
          size_t at = random() % input.size();
          input[at] ^= static_cast<unsigned char>(1u << (random() % 8));
        }
        tally.flipped++;
      }

      bool twoStages = n % 2 == 0;
      ClassFile* cf =
          twoStages ? roundtrip::readInTwoStages(input.data(), static_cast<int>(input.size()))
                    : ClassFileReader::readFromByteArray(input.data(), static_cast<int>(input.size()),
                                                         nullptr, true, true, nullptr);
      if (truncate) {
        EXPECT_TRUE(cf->getReadError()) << "a class cut to " << input.size() << " bytes read";
      }
      if (!cf->getReadError()) {
        tally.readable++;
        touchEverything(cf);
        char* out = nullptr;
        int length = ClassFileWriter::writeToByteArray(&out, cf);
        ASSERT_NE(nullptr, out);
        EXPECT_TRUE(std::vector<unsigned char>(out, out + length) == input)
            << "input " << n << " read but came back different";
        delete[] out;
        rewriteCode(cf, n, &tally);
      } else {
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(0, ClassFileWriter::writeToByteArray(&out, cf));
        EXPECT_EQ(nullptr, out);
      }
      cf->freeInstance();
    }
  }
  std::cout << count << " inputs: " << tally.truncated << " truncated, " << tally.flipped
            << " with flipped bits, " << tally.readable << " of them readable" << std::endl;
  std::cout << tally.code.arrays << " code arrays: " << tally.code.undecodable << " undecodable, "
            << tally.code.different << " encoded differently; " << tally.rewritten.rewritten
            << " methods rewritten, " << tally.rewritten.refusedTotal() << " refused" << std::endl;
  RecordProperty("inputs", count);
  RecordProperty("readable", tally.readable);
  // Flips inside texts, code and flags leave classes readable: the oracle
  // above was exercised, not only the error paths.
  EXPECT_GT(tally.readable, count / 20);
}

}  // namespace
