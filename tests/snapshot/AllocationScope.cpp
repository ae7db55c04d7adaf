/*
 * Replaces the global operator new and delete with versions built on malloc and free that tally
 * the calling thread's requests while a scope is active. The tally is one thread-local Counts: the
 * constructor resets it and switches counting on, the destructor switches it off, and allocate()
 * and release() update it in between. A thread can therefore have one scope at a time, and
 * largest() and peak() must be called on the thread that made the scope.
 */
#include "AllocationScope.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace snapshottest {

namespace {

struct Counts {
  bool active = false;
  size_t limit = 0;
  const char* what = "";
  size_t live = 0;
  size_t peak = 0;
  size_t largest = 0;
};

thread_local Counts t_counts;

// Formats into a stack buffer and calls write() directly, so the report itself makes no request
// through operator new.
[[noreturn]] void refuse(size_t size) {
  char line[256];
  const int n = snprintf(line, sizeof line, "allocation of %zu bytes (limit %zu) while %s\n", size,
                         t_counts.limit, t_counts.what);
  const int fd = originalStandardError();
  if (n > 0 && write(fd >= 0 ? fd : 2, line, static_cast<size_t>(n)) < 0) {
    // Nothing more to tell.
  }
  abort();
}

void* allocate(size_t size, bool nothrow) {
  Counts& c = t_counts;
  // Tested before malloc, so an oversized request never reaches the allocator; a request of
  // exactly the limit passes.
  if (c.active && size > c.limit) refuse(size);
  // malloc(0) may return null, which would be taken for a failure below.
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (c.active) {
    if (size > c.largest) c.largest = size;
    // Usable size can exceed the size asked for; release() subtracts the same measure, so the two
    // balance. `largest` keeps the size as requested.
    c.live += malloc_usable_size(p);
    if (c.live > c.peak) c.peak = c.live;
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  Counts& c = t_counts;
  if (c.active) {
    const size_t size = malloc_usable_size(p);
    // A block allocated before the scope may be freed inside it, so the subtraction stops at 0
    // rather than wrapping: with 32 bytes live, freeing 48 leaves 0.
    c.live = c.live > size ? c.live - size : 0;
  }
  free(p);
}

}  // namespace

int originalStandardError() {
  static const int fd = dup(2);
  return fd;
}

AllocationScope::AllocationScope(size_t largestAllowed, const char* what) {
  t_counts = Counts();
  t_counts.limit = largestAllowed;
  t_counts.what = what;
  t_counts.active = true;
}

AllocationScope::~AllocationScope() { t_counts.active = false; }

size_t AllocationScope::largest() const { return t_counts.largest; }
size_t AllocationScope::peak() const { return t_counts.peak; }

}  // namespace snapshottest

void* operator new(size_t size) { return snapshottest::allocate(size, false); }
void* operator new[](size_t size) { return snapshottest::allocate(size, false); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return snapshottest::allocate(size, true); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return snapshottest::allocate(size, true); }
void operator delete(void* p) noexcept { snapshottest::release(p); }
void operator delete[](void* p) noexcept { snapshottest::release(p); }
void operator delete(void* p, size_t) noexcept { snapshottest::release(p); }
void operator delete[](void* p, size_t) noexcept { snapshottest::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { snapshottest::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { snapshottest::release(p); }
