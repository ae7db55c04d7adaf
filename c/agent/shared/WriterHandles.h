#ifndef KELMORANT_SHARED_WRITERHANDLES_H
#define KELMORANT_SHARED_WRITERHANDLES_H

#include <jni.h>

class DataWriter;

// The native writers the agent has handed to its Java half as 64-bit
// handles, for Agent.writeData to append raw bytes to. A handle names a
// writer only while it is handed out: the Java half can neither reach a
// writer it was never given nor one whose command has finished.
class WriterHandles {
 public:
  // The writer's handle; it stays valid until withdraw(writer).
  static jlong handOut(DataWriter* writer);
  static void withdraw(DataWriter* writer);
  // Appends the bytes to the writer the handle names and sends what it
  // buffered; false, writing nothing, for a handle that names none.
  static bool append(jlong handle, const void* bytes, int length);
};

// Hands a writer out for the lifetime of the scope (around the Java call
// that receives the handle).
class HandedOutWriter {
 public:
  explicit HandedOutWriter(DataWriter* writer) : _writer(writer), _handle(WriterHandles::handOut(writer)) {}
  ~HandedOutWriter() { WriterHandles::withdraw(_writer); }
  HandedOutWriter(const HandedOutWriter&) = delete;
  HandedOutWriter& operator=(const HandedOutWriter&) = delete;

  jlong handle() const { return _handle; }

 private:
  DataWriter* _writer;
  jlong _handle;
};

#endif
