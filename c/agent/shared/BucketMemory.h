#ifndef KELMORANT_SHARED_BUCKETMEMORY_H
#define KELMORANT_SHARED_BUCKETMEMORY_H

#include <cstddef>

// Zeroed memory for a large bucket array that is read at random (the object
// table's million buckets, 8 MB): from 2 MB on it is aligned to 2 MB and
// offered to the kernel for huge pages, so that a look-up costs a cache miss
// and rarely a page walk as well. Smaller arrays are plain zeroed memory.
// Without memory the process ends, as with new[]. Freed with
// releaseBucketMemory only.
void* allocateBucketMemory(std::size_t bytes);
void releaseBucketMemory(void* memory);

namespace hashchains {

template <class E>
E** allocateLargeBuckets(int capacity) {
  return static_cast<E**>(allocateBucketMemory(sizeof(E*) * static_cast<unsigned int>(capacity)));
}

template <class E>
void releaseLargeBuckets(E** buckets) {
  releaseBucketMemory(buckets);
}

}  // namespace hashchains

#endif
