/*
 * Sums counts per class pointer and drains them to a writer through one iterator that lives as
 * long as the map.
 */
#include "shared/ClassStats.h"

#include <cstdint>

#include "shared/DataWriter.h"

namespace {
void* asValue(int count) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(count));
}
// An absent key reads as null and so as 0, which lets add treat new and known records alike.
int asCount(void* value) { return static_cast<int>(reinterpret_cast<std::intptr_t>(value)); }
}  // namespace

ClassStats::ClassStats() : _counts(11, 0.75f), _iterator(_counts.getPHMIterator()) {}

// The map hands out the iterator, but this object owns it.
ClassStats::~ClassStats() { delete _iterator; }

void ClassStats::add(ClassData* classData, int count) {
  if (count == 0 || classData == nullptr) return;
  // Wraps like the 32-bit count it is sent as.
  const unsigned int sum = static_cast<unsigned int>(asCount(_counts.get(classData))) +
                           static_cast<unsigned int>(count);
  _counts.put(classData, asValue(static_cast<int>(sum)));
}

void ClassStats::write(DataWriter* writer) {
  // The iterator is reused and still stands at the end of the previous write.
  _iterator->reset();
  while (_iterator->hasNext()) {
    PHMEntry<void, ClassData*>* entry = _iterator->nextPHMEntry();
    writer->writeByte(1);
    writer->writeID(entry->getKey());
    writer->writeU4(asCount(entry->getValue()));
  }
  writer->writeByte(0);
  _counts.clear();
}
