#ifndef KELMORANT_SHARED_DV_HELPER_HASHMAP_H
#define KELMORANT_SHARED_DV_HELPER_HASHMAP_H

#include "shared/ContentHashMap.h"

namespace dv_helper {

// The class-file library's content-keyed map: a constant-pool entry to its
// index (K = dravencor::CPInfo, V = int). Values are plain V; an absent key
// reads as V() (0), so a stored 0 and absence look alike.
template <class K, class V>
using HMEntry = ContentMapEntry<K, V>;
template <class K, class V>
using HMIterator = ContentMapIterator<K, V>;

template <class K, class V>
class HashMap : public ContentHashMap<K, V> {
 public:
  using ContentHashMap<K, V>::ContentHashMap;
};

}  // namespace dv_helper

#endif
