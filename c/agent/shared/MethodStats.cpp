/*
 * Saves and restores a method's invocation histogram and totals in snapshots. Both directions walk
 * the tables in the same fixed order, and empty buckets are included, so each key returns to the
 * slot where the probing in findBucket() expects it. A leading bucket width of 0 stands for a
 * method without statistics.
 */
#include "shared/MethodStats.h"

#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/MethodDesc.h"
#include "shared/MethodStatsEntry.h"

namespace {
const int FIRST_VERSION_WITH_STATISTICS = 23;
}

void MethodStats::write(DataWriter* writer, MethodDesc* methodDesc) {
  if (methodDesc->methodStatsEntries == nullptr || methodDesc->methodStatsTotals == nullptr) {
    writer->writeU4(0);
    return;
  }
  // Nonzero here, as read() takes 0 for "no tables". It is followed by 23 * 6 = 138 u4 values for
  // the buckets.
  writer->writeU4(methodDesc->methodStatsBucketWidth);
  for (int i = 0; i < MethodStatsEntry::NUM_BUCKETS; ++i) {
    const MethodStatsEntry& entry = methodDesc->methodStatsEntries[i];
    writer->writeU4(static_cast<int>(entry.key));
    for (unsigned int count : entry.counts) writer->writeU4(static_cast<int>(count));
  }
  for (int i = 0; i < MethodStatsTotals::NUM_CATEGORIES; ++i) {
    const MethodStatsTotals& totals = methodDesc->methodStatsTotals[i];
    writer->writeJLong(static_cast<long long>(totals.sum));
    writer->writeU4(totals.min == MethodStatsTotals::NO_MIN ? 0 : static_cast<int>(totals.min));
    writer->writeU4(static_cast<int>(totals.max));
  }
}

bool MethodStats::read(DataReader* reader, MethodDesc* methodDesc, int version) {
  if (version < FIRST_VERSION_WITH_STATISTICS) return true;
  const int width = reader->readU4(0);
  // Without statistics the record keeps whatever tables it had, and the result is true unless the
  // width itself could not be read.
  if (width == 0 || reader->getError()) return !reader->getError();
  MethodStatsEntry* entries = new MethodStatsEntry[MethodStatsEntry::NUM_BUCKETS];
  MethodStatsTotals* totals = new MethodStatsTotals[MethodStatsTotals::NUM_CATEGORIES];
  for (int i = 0; i < MethodStatsEntry::NUM_BUCKETS; ++i) {
    entries[i].key = static_cast<unsigned int>(reader->readU4(0));
    for (unsigned int& count : entries[i].counts) count = static_cast<unsigned int>(reader->readU4(0));
  }
  for (int i = 0; i < MethodStatsTotals::NUM_CATEGORIES; ++i) {
    totals[i].sum = static_cast<unsigned long long>(reader->readJLong(0));
    totals[i].min = static_cast<unsigned int>(reader->readU4(0));
    totals[i].max = static_cast<unsigned int>(reader->readU4(0));
  }
  // The new tables are filled apart from the record, so a read error leaves its old tables and
  // width untouched.
  if (reader->getError()) {
    delete[] entries;
    delete[] totals;
    return false;
  }
  delete[] methodDesc->methodStatsEntries;
  delete[] methodDesc->methodStatsTotals;
  methodDesc->methodStatsEntries = entries;
  methodDesc->methodStatsTotals = totals;
  methodDesc->methodStatsBucketWidth = width;
  return true;
}
