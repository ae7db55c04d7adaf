/*
 * Replaces the program's global operator new and delete with counting ones, then rewrites every
 * method of a compiled class and checks how many allocations each stage made. A method goes
 * through decoding, insertion, application and encoding, and its new code is installed before its
 * lists go back to their pools. The pools outlive a single rewrite, so the numbers are only
 * meaningful once a few uncounted rounds have filled them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "dravencorc/bytecode/CodeInsertion_dv.h"
#include "dravencorc/bytecode/OpcodesUtil_dv.h"
#include "dravencorc/bytecode/SimpleInstruction_dv.h"
#include "dravencorc/io/ByteCodeReader_dv.h"
#include "dravencorc/io/ByteCodeWriter_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/MethodInfo_dv.h"

// Counts the allocations of this test program while `counting` is set.
namespace {
// Off except while countAllocations runs its function, so that what the test framework and the
// class reader allocate stays out of the numbers.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may answer null, which the next line would take for exhausted memory; hence at least
  // one byte.
  void* memory = std::malloc(size > 0 ? size : 1);
  if (memory == nullptr) std::abort();
  return memory;
}
}  // namespace

// The plain, array and sized forms are replaced together, so that a block taken from malloc here
// also goes back through free.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

using namespace dravencor;

namespace {

// The allocations made by f.
template <class F>
long countAllocations(F f) {
  // Calls must not nest: an inner one would reset the count and switch counting off for the rest
  // of the outer one.
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations;
}

// The four stage fields are sums over all methods; the two last are what the sums are compared
// with.
struct Counts {
  long decoding = 0;
  long inserting = 0;
  long applying = 0;
  long encoding = 0;
  long tables = 0;  // methods with a StackMapTable
  long methods = 0;
};

// One rewrite of every method as the instrumentation does it: decode, a nop
// before every instruction, apply, encode, install.
Counts rewriteAll(const std::vector<unsigned char>& bytes) {
  Counts counts;
  ClassFile* cf = fixtures::readWhole(bytes);
  for (MethodInfo* method : cf->getMethods()) {
    // findAttribute goes by the name of the parsed type, findAttributeByName by the attribute's
    // name in the class file. Abstract and native methods have no code and are skipped.
    CodeAttribute* code = static_cast<CodeAttribute*>(method->findAttribute("CodeAttribute"));
    if (code == nullptr) continue;
    counts.methods++;
    if (code->findAttributeByName("StackMapTable") != nullptr) counts.tables++;
    char* raw = nullptr;
    int length = code->getCode(&raw);
    InstructionVector* list = nullptr;
    counts.decoding += countAllocations([&] { list = ByteCodeReader::readByteCodeWithPlaceholder(raw, length); });
    CodeInsertionVector* insertions = nullptr;
    counts.inserting += countAllocations([&] {
      insertions = codeInsertionVectorPool.getInstance();
      // Index 0 is the placeholder, the only position that gets false as its last argument.
      for (size_t i = 0; i < list->size(); i++) {
        InstructionVector* pre = instructionVectorPool.getInstance();
        pre->push_back(SimpleInstruction::getInstance(OpcodesUtil::NOP));
        insertions->push_back(CodeInsertion::getInstance(static_cast<int>(i), pre, nullptr, i > 0));
      }
    });
    // Starts at -1 so that the 0 expected below must have been set by apply.
    int error = -1;
    InstructionVector* rewritten = nullptr;
    counts.applying += countAllocations([&] {
      rewritten = CodeInsertion::apply(list, insertions, code, method, 0, -1, error);
    });
    EXPECT_EQ(0, error);
    char* newCode = nullptr;
    int newLength = 0;
    counts.encoding += countAllocations([&] { newLength = ByteCodeWriter::writeByteCode(&newCode, rewritten); });
    // The code attribute takes over newCode, so it is not deleted here.
    code->setCode(newCode, newLength);
    longInstructionVectorPool.freeInstance(list);
    releaseInstructionList(rewritten);
    CodeInsertion::releaseInsertions(insertions);
  }
  cf->freeInstance();
  return counts;
}

// Once the pools hold enough objects, a rewrite allocates only what it hands
// over: the new code array and the new StackMapTable body.
TEST(AllocationTest, AWarmRewriteAllocatesOnlyTheNewCodeAndTable) {
  std::vector<unsigned char> bytes = fixtures::compiledClass("Sample");
  ASSERT_FALSE(bytes.empty());
  // Each round parses the same unchanged bytes, so the fourth needs as many pooled objects as the
  // three before it.
  for (int round = 0; round < 3; round++) rewriteAll(bytes);
  Counts warm = rewriteAll(bytes);
  // Without methods and tables the expected zeros below would hold trivially.
  EXPECT_GT(warm.methods, 5);
  EXPECT_GT(warm.tables, 0);
  EXPECT_EQ(0, warm.decoding);
  EXPECT_EQ(0, warm.inserting);
  // One allocation for each new table body, and below one for each new code array.
  EXPECT_EQ(warm.tables, warm.applying);
  EXPECT_EQ(warm.methods, warm.encoding);
}

}  // namespace
