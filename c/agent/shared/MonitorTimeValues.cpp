/*
 * Resets, merges and streams a record's totals. Merging goes through the inline add methods, one
 * relaxed addition per field, so a view reading meanwhile may see a new time beside an old count.
 * Writing and reading must keep the same field order, since nothing in the stream names a field.
 */
#include "shared/MonitorTimeValues.h"

#include "shared/DataReader.h"
#include "shared/DataWriter.h"

using publication::storeRelaxed;

void MonitorTimeValues::clear(bool clearAnnotationId) {
  storeRelaxed(waitingTime, 0LL);
  storeRelaxed(waitingCount, 0);
  storeRelaxed(blockingTime, 0LL);
  storeRelaxed(blockingCount, 0);
  storeRelaxed(netIOTime, 0LL);
  storeRelaxed(netIOCount, 0);
  if (clearAnnotationId) storeRelaxed(annotationId, 0LL);
}

void MonitorTimeValues::add(const MonitorTimeValues* other) {
  addWaitingEvent(other->getWaitingTime(), other->getWaitingCount());
  addBlockingEvent(other->getBlockingTime(), other->getBlockingCount());
  addNetIOEvent(other->getNetIOTime(), other->getNetIOCount());
}

void MonitorTimeValues::copyValues(const MonitorTimeValues* other) {
  // Adding onto zeroed fields makes the sum a copy; without this, a target with 5 waits given 3
  // would end at 8.
  clear(true);
  add(other);
  storeRelaxed(annotationId, other->getAnnotationId());
}

void MonitorTimeValues::write(DataWriter* out) const {
  out->writeU4(getBlockingCount());
  out->writeJLong(getBlockingTime());
  out->writeU4(getWaitingCount());
  out->writeJLong(getWaitingTime());
  out->writeU4(getNetIOCount());
  out->writeJLong(getNetIOTime());
  out->writeJLong(getAnnotationId());
}

void MonitorTimeValues::read(DataReader* in, int version) {
  blockingCount = in->readU4(0);
  blockingTime = in->readJLong(0);
  waitingCount = in->readU4(0);
  waitingTime = in->readJLong(0);
  // Older streams lack these fields, and reading them would eat the bytes that follow. Version 12
  // fills network I/O but leaves the annotation id as it was.
  if (version >= 7) {
    netIOCount = in->readU4(0);
    netIOTime = in->readJLong(0);
  }
  if (version >= 19) setAnnotationId(in->readJLong(0));
}
