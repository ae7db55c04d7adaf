/*
 * Saves, restores and reports the blocking and waiting totals of one monitor. The snapshot record
 * and the statistics row both embed the totals' own form, but the row names the monitor by text
 * and is skipped when the totals are empty.
 */
#include "shared/MonitorManager.h"

#include <cstdint>
#include <string>

#include "shared/ClassData.h"

#include "shared/DataReader.h"
#include "shared/DataWriter.h"

namespace {
// The first format version with a 64-bit monitor id in the monitor record.
const int FIRST_VERSION_WITH_MONITOR_ID = 22;
}  // namespace

char MonitorManager::s_monitorNameBuffer[1024];

MonitorManager::MonitorManager() : raw(false), monitorId(0), displayId(0), classData(nullptr) {}

MonitorManager::MonitorManager(bool isRaw, long long id)
    : raw(isRaw), monitorId(static_cast<unsigned long long>(id)), displayId(0), classData(nullptr) {}

// The result points into this object and is valid only as long as it lives.
MonitorTimeValues* MonitorManager::clearStats() {
  monitorTimeValues.clear(false);
  return &monitorTimeValues;
}

void MonitorManager::write(DataWriter* out) const {
  monitorTimeValues.write(out);
  out->writeU4(static_cast<int>(displayId));
  out->writeID(classData);
  out->writeJLong(static_cast<long long>(monitorId));
  out->writeByte(raw ? 1 : 0);
}

// Takes the fields in the order write() puts them; only the form of the monitor id depends on the
// version.
void MonitorManager::read(DataReader* in, int version) {
  monitorTimeValues.read(in, version);
  displayId = static_cast<unsigned int>(in->readU4(0));
  in->readUpdatableID(reinterpret_cast<void**>(&classData));
  if (version >= FIRST_VERSION_WITH_MONITOR_ID) {
    monitorId = static_cast<unsigned long long>(in->readJLong(0));
  } else {
    // The old identity is read and dropped to keep the stream in step for the raw flag that
    // follows.
    in->readVarID();
    monitorId = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this));
  }
  raw = in->readByte(0) != 0;
}

void MonitorManager::writeStats(DataWriter* out) const {
  if (monitorTimeValues.isEmpty()) return;
  // In full, whatever the class name's length; the string form cuts it.
  const char* className = classData != nullptr ? classData->getClassName() : nullptr;
  // A monitor without a class and with display id 7 becomes "[raw monitor] (id: 7)".
  std::string name = className != nullptr ? className : "[raw monitor]";
  name += " (id: " + std::to_string(static_cast<int>(displayId)) + ")";
  out->writeByte(1);
  out->writeString(name.data(), static_cast<int>(name.size()));
  monitorTimeValues.write(out);
}
