#ifndef KELMORANT_SHARED_CLASSSTATS_H
#define KELMORANT_SHARED_CLASSSTATS_H

#include "shared/ClassAcceptingStats.h"
#include "shared/PointerHashMap.h"

// Counts per class record, sent and emptied by each write: every write
// carries the counts gathered since the previous one. The count is kept in
// the map's value slot as an integer. No locking.
class ClassStats : public ClassAcceptingStats {
 public:
  ClassStats();
  ~ClassStats() override;
  ClassStats(const ClassStats&) = delete;
  ClassStats& operator=(const ClassStats&) = delete;

  // Nothing for a null record or a count of 0; otherwise the record's count
  // grows by `count` (a new record starts at it).
  void add(ClassData* classData, int count) override;
  // Per entry, in the map's iteration order: u1 1, the record's ID, the count
  // as u4; then u1 0. Empties the map.
  void write(DataWriter* writer) override;

 private:
  PointerHashMap<void, ClassData*> _counts;
  PHMIterator<void, ClassData*>* _iterator;
};

#endif
