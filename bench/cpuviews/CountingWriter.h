// A data writer that sends nothing and counts the bytes the view commands
// write, so that the benches time the encoding alone.
#pragma once

#include "shared/DataWriter.h"

class CountingWriter : public DataWriter {
 public:
  CountingWriter() : DataWriter(nullptr, nullptr) {}
  int mdSend(const void*, int length) override {
    bytes += length;
    return length;
  }
  long long bytes = 0;
};
