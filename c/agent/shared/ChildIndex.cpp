/*
 * Maps call sites to children in a hash table with linear probing, where an empty slot ends a
 * search. An add probes first, grows the table if it would pass half full and stores the child
 * last, so that a concurrent find meets only finished arrays.
 */
#include "shared/ChildIndex.h"

#include <cstdint>

#include "shared/CallStackTree.h"
#include "shared/Publication.h"

namespace {

bool holds(const CallStackTree* child, const MethodDesc* method, unsigned short line) {
  return child->getMethodDesc() == method && child->getLineNumber() == line;
}

}  // namespace

ChildIndex::ChildIndex() : _array(newArray(32)), _count(0) {}

// Walks from the current array through the chain of replaced ones; the children themselves are not
// freed here.
ChildIndex::~ChildIndex() {
  Array* array = _array;
  while (array != nullptr) {
    Array* older = array->replaced;
    delete[] array->slots;
    delete array;
    array = older;
  }
}

size_t ChildIndex::home(const MethodDesc* method, unsigned short line, size_t mask) {
  const auto bits = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(method)) ^
                    (static_cast<unsigned long long>(line) << 48);
  return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

// The slot count has to be a power of two: 32 slots give mask 31, and a probe past slot 31 wraps
// to 0.
ChildIndex::Array* ChildIndex::newArray(size_t slots) {
  Array* array = new Array();
  array->mask = slots - 1;
  array->slots = new CallStackTree*[slots]();
  array->replaced = nullptr;
  return array;
}

CallStackTree** ChildIndex::probe(Array* array, const MethodDesc* method, unsigned short line) {
  size_t i = home(method, line, array->mask);
  while (array->slots[i] != nullptr && !holds(array->slots[i], method, line)) i = (i + 1) & array->mask;
  return &array->slots[i];
}

CallStackTree* ChildIndex::find(const MethodDesc* method, unsigned short line) const {
  // A reader that loaded an array before it was replaced can finish its search there, but may miss
  // children added since.
  const Array* array = publication::loadAcquire(_array);
  for (size_t i = home(method, line, array->mask);; i = (i + 1) & array->mask) {
    CallStackTree* child = publication::loadAcquire(array->slots[i]);
    if (child == nullptr || holds(child, method, line)) return child;
  }
}

void ChildIndex::addAtHead(CallStackTree* child) { add(child, true); }

void ChildIndex::addBehind(CallStackTree* child) { add(child, false); }

void ChildIndex::add(CallStackTree* child, bool replace) {
  CallStackTree** slot = probe(_array, child->getMethodDesc(), child->getLineNumber());
  if (*slot != nullptr) {
    if (replace) publication::storeRelease(*slot, child);
    return;
  }
  // At most half full, so that a miss ends after a probe or two.
  if (2 * (_count + 1) > _array->mask + 1) {
    // With 32 slots the 17th child gets here, as 2 * 17 exceeds 32.
    grow();
    // The slot found before points into the replaced array.
    slot = probe(_array, child->getMethodDesc(), child->getLineNumber());
  }
  publication::storeRelease(*slot, child);
  ++_count;
}

void ChildIndex::grow() {
  Array* old = _array;
  Array* array = newArray(2 * (old->mask + 1));
  for (size_t i = 0; i <= old->mask; ++i) {
    CallStackTree* child = old->slots[i];
    // A plain store is enough, because readers cannot reach the new array before the release store
    // below.
    if (child != nullptr) *probe(array, child->getMethodDesc(), child->getLineNumber()) = child;
  }
  array->replaced = old;
  publication::storeRelease(_array, array);
}
