#ifndef KELMORANT_SHARED_CHARVECTORDATAWRITER_H
#define KELMORANT_SHARED_CHARVECTORDATAWRITER_H

#include <vector>

#include "shared/DataWriter.h"

// Collects everything sent in a growing byte vector (the offline
// communicator's replies). The owner reads the bytes after a flush and
// empties the vector; sends never fail.
class CharVectorDataWriter : public DataWriter {
 public:
  CharVectorDataWriter(JNIEnv* env, jobject javaObject) : DataWriter(env, javaObject) {}

  int mdSend(const void* data, int length) override;

  std::vector<char>& getBytes() { return _bytes; }
  void clear() { _bytes.clear(); }

 private:
  std::vector<char> _bytes;
};

#endif
