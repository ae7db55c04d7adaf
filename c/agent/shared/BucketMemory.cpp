#include "shared/BucketMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* plainMemory(std::size_t bytes) {
  void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
  // The other maps' new[] ends the process the same way.
  if (memory == nullptr) std::abort();
  return memory;
}

}  // namespace

void* allocateBucketMemory(std::size_t bytes) {
  if (bytes < kHugePage) return plainMemory(bytes);
  const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (memory == nullptr) return plainMemory(bytes);
  // Only a hint: without huge pages the array works the same.
  (void)madvise(memory, rounded, MADV_HUGEPAGE);
  std::memset(memory, 0, bytes);
  return memory;
}

void releaseBucketMemory(void* memory) { std::free(memory); }
