#ifndef KELMORANT_SHARED_METHODSTATS_H
#define KELMORANT_SHARED_METHODSTATS_H

class DataReader;
class DataWriter;
class MethodDesc;

// The statistics of single method invocations kept in the method records:
// their snapshot form.
class MethodStats {
 public:
  // For a method with statistics: u4 bucket width, the 23 buckets (u4 key and
  // five u4 counts each), then per category s8 sum, u4 minimum (0 while no
  // value was recorded) and u4 maximum. Otherwise a single u4 0.
  static void write(DataWriter* writer, MethodDesc* methodDesc);
  // Reads that form into the record from snapshot version 23 on (earlier
  // versions carry none). False on a read error.
  static bool read(DataReader* reader, MethodDesc* methodDesc, int version);
};

#endif
