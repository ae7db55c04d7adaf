#ifndef KELMORANT_SHARED_HASHMAP_H
#define KELMORANT_SHARED_HASHMAP_H

#include "shared/ContentHashMap.h"

// The agent's map for keys compared by content (kelmorant::String names,
// method keys, graph edges) to pointers to V; an absent key reads as null.
template <class K, class V>
using HMEntry = ContentMapEntry<K, V*>;
template <class K, class V>
using HMIterator = ContentMapIterator<K, V*>;

template <class K, class V>
class HashMap : public ContentHashMap<K, V*> {
 public:
  using ContentHashMap<K, V*>::ContentHashMap;
};

#endif
