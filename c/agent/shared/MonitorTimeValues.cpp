#include "shared/MonitorTimeValues.h"

#include "shared/DataReader.h"
#include "shared/DataWriter.h"

void MonitorTimeValues::clear(bool clearAnnotationId) {
  waitingTime = 0;
  waitingCount = 0;
  blockingTime = 0;
  blockingCount = 0;
  netIOTime = 0;
  netIOCount = 0;
  if (clearAnnotationId) annotationId = 0;
}

void MonitorTimeValues::add(const MonitorTimeValues* other) {
  addWaitingEvent(other->waitingTime, other->waitingCount);
  addBlockingEvent(other->blockingTime, other->blockingCount);
  addNetIOEvent(other->netIOTime, other->netIOCount);
}

void MonitorTimeValues::copyValues(const MonitorTimeValues* other) { *this = *other; }

void MonitorTimeValues::write(DataWriter* out) const {
  out->writeU4(blockingCount);
  out->writeJLong(blockingTime);
  out->writeU4(waitingCount);
  out->writeJLong(waitingTime);
  out->writeU4(netIOCount);
  out->writeJLong(netIOTime);
  out->writeJLong(annotationId);
}

void MonitorTimeValues::read(DataReader* in, int version) {
  blockingCount = in->readU4(0);
  blockingTime = in->readJLong(0);
  waitingCount = in->readU4(0);
  waitingTime = in->readJLong(0);
  if (version >= 7) {
    netIOCount = in->readU4(0);
    netIOTime = in->readJLong(0);
  }
  if (version >= 19) setAnnotationId(in->readJLong(0));
}
