/*
 * Writes and reads a call tracer entry as two identities and a time.
 */
#include "shared/Trace.h"

#include "shared/DataReader.h"
#include "shared/DataWriter.h"

void Trace::write(DataWriter* out) const {
  out->writeID(threadManager);
  out->writeID(methodDesc);
  out->writeJLong(time);
}

Trace Trace::read(DataReader* in, int) {
  // Separate statements fix the reading order, which constructor arguments would leave
  // unspecified.
  ThreadManager* thread = static_cast<ThreadManager*>(in->readAndUpdateID());
  MethodDesc* method = static_cast<MethodDesc*>(in->readAndUpdateID());
  const long long time = in->readJLong(0);
  return Trace(thread, method, time);
}
