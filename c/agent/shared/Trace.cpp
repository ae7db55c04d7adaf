#include "shared/Trace.h"

#include "shared/DataWriter.h"

void Trace::write(DataWriter* out) const {
  out->writeID(threadManager);
  out->writeID(methodDesc);
  out->writeJLong(time);
}
