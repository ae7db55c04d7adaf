// A data writer that sends nothing and counts the bytes the view commands
// write, so that the benches time the encoding alone. On request it also
// hashes them (FNV-1a), outside the timed runs, so that a change that speeds
// a view up shows it left the answer as it was.
#pragma once

#include "shared/DataWriter.h"

class CountingWriter : public DataWriter {
 public:
  explicit CountingWriter(bool hashing = false) : DataWriter(nullptr, nullptr), hashing(hashing) {}
  int mdSend(const void* data, int length) override {
    bytes += length;
    if (hashing) {
      const unsigned char* at = static_cast<const unsigned char*>(data);
      for (int i = 0; i < length; ++i) hash = (hash ^ at[i]) * 1099511628211ull;
    }
    return length;
  }
  bool hashing;
  long long bytes = 0;
  unsigned long long hash = 14695981039346656037ull;
};
