/*
 * Decodes, searches and prints duration histograms per method. The answer reader takes a marker, a
 * method identity and a record in turn until a 0 marker, then the descriptions that supply names
 * for printing. Bucket counts, totals and the printed labels share one index, the kind of
 * duration.
 */
#include "frontend/answers/MethodStatistics.h"

#include "frontend/MethodNames.h"

namespace frontend {

namespace {

// The order must match the kind index of counts and totals, or values are printed under the wrong
// label.
const char* const kKindNames[kStatisticsKinds] = {"runnable", "waiting", "blocked", "net I/O", "total"};

}  // namespace

std::optional<MethodStatisticsRecord> MethodStatisticsRecord::read(WireReader& in) {
  MethodStatisticsRecord record;
  record.bucketWidth = in.u4();
  if (in.failed()) return std::nullopt;
  // A zero width is the entire record. Reading on would take the bytes of the next entry as
  // buckets.
  if (record.bucketWidth == 0) return record;
  // After the width come 23 buckets of 4 + 5 * 4 = 24 bytes and 5 totals of 16 bytes: 4 + 552 + 80
  // = 636, the size in kSize.
  for (StatisticsBucket& bucket : record.buckets) {
    bucket.key = in.u4();
    for (uint32_t& count : bucket.counts) count = in.u4();
  }
  for (StatisticsTotal& total : record.totals) {
    total.sum = in.s8();
    total.minimum = in.u4();
    total.maximum = in.u4();
  }
  if (in.failed()) return std::nullopt;
  return record;
}

uint64_t MethodStatisticsRecord::invocations() const {
  uint64_t n = 0;
  // Only the last kind, the total, is added up; adding the other kinds would count an invocation
  // again for its separate states.
  for (const StatisticsBucket& bucket : buckets) n += bucket.counts[kStatisticsKinds - 1];
  return n;
}

std::optional<MethodStatisticsAnswer> MethodStatisticsAnswer::read(WireReader& in) {
  MethodStatisticsAnswer answer;
  while (true) {
    const uint8_t marker = in.u1();
    if (in.failed() || marker > 1) return std::nullopt;
    if (marker == 0) break;
    MethodStatisticsEntry entry;
    entry.method = in.native8();
    auto record = MethodStatisticsRecord::read(in);
    if (!record) return std::nullopt;
    entry.record = *record;
    answer.methods.push_back(entry);
  }
  if (!readDescriptionLists(in, answer.descriptions, answer.classes)) return std::nullopt;
  return answer;
}

const MethodStatisticsEntry* MethodStatisticsAnswer::find(uint64_t method) const {
  for (const MethodStatisticsEntry& entry : methods) {
    if (entry.method == method) return &entry;
  }
  return nullptr;
}

void MethodStatisticsAnswer::print(std::ostream& out) const {
  // Starts with no names, so only methods described in this very answer can be named.
  MethodNames names;
  print(out, names);
}

void MethodStatisticsAnswer::print(std::ostream& out, MethodNames& names) const {
  // Has to come before the loop, which looks the names up; the additions stay in the caller's
  // collection.
  names.add(descriptions, classes);
  out << "methods with statistics: " << methods.size() << "\n";
  for (const MethodStatisticsEntry& entry : methods) {
    const MethodStatisticsRecord& r = entry.record;
    out << "  " << names.of(entry.method) << ": " << r.invocations() << " invocations, bucket width "
        << r.bucketWidth << "us\n";
    for (int k = 0; k < kStatisticsKinds; k++) {
      const StatisticsTotal& t = r.totals[k];
      out << "    " << kKindNames[k] << ": sum " << t.sum << "us, min " << t.minimum << "us, max " << t.maximum
          << "us\n";
    }
    for (const StatisticsBucket& bucket : r.buckets) {
      // Key 1 marks an unused bucket, not a range starting at 1us.
      if (bucket.key == 1) continue;
      out << "    from " << bucket.key << "us:";
      for (uint32_t count : bucket.counts) out << " " << count;
      out << "\n";
    }
  }
}

}  // namespace frontend
