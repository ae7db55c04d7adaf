/*
 * Keeps one thread's description and turns it into a stream record and back. Names are held as
 * private copies that the destructor frees, so callers keep their own strings. The write and read
 * methods must visit the fields in the same order, since the record carries no field tags. Status
 * changes live in two parallel lists, one of states and one of times, which are paired by index.
 */
#include "shared/ThreadDesc.h"

#include <cstring>

#include "shared/CallStackTree.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/LiveProfiling.h"
#include "shared/ThreadManager.h"

namespace {

char* copyOf(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

// Status times are kept in units of 10 ms.
const long long STATUS_TIME_UNIT = 10000;  // microseconds

// Raises a time to the reference when it lies before it: with reference 800, 500 becomes 800 and
// 900 stays.
long long notBefore(long long time, long long reference) { return time < reference ? reference : time; }

// A string of the stream as an owned copy; empty when the stream failed.
char* readOwnedString(DataReader* in) {
  // The array's address serves as the marker for a failed read, so the pointers are compared, not
  // the text. The marker is static storage and must be copied, because the fields are released
  // with delete[].
  static const char kNone[] = "";
  char* text = in->readString(kNone);
  return text == kNone ? copyOf(kNone) : text;
}

// Descriptions carry the Java thread id from this format version on.
const int JAVA_THREAD_ID_VERSION = 36;

}  // namespace

ThreadDesc::ThreadDesc(ThreadManager* owner, const char* name, const char* group,
                       const char* parent, long long startTime)
    : threadManager(owner),
      threadName(copyOf(name)),
      groupName(copyOf(group)),
      parentName(copyOf(parent)),
      javaThreadId(0),
      threadStartTime(startTime),
      threadEndTime(-1),
      creationThreadManager(nullptr) {}

ThreadDesc::~ThreadDesc() {
  delete[] threadName;
  delete[] groupName;
  delete[] parentName;
}

// The copy is made before the old name is freed, so passing the current threadName works too.
void ThreadDesc::setThreadName(const char* name) {
  char* copy = copyOf(name);
  delete[] threadName;
  threadName = copy;
}

void ThreadDesc::setCreationInfo(ThreadManager* creator, const CallStackTree* node) {
  creationThreadManager = creator;
  // Climbs the parent links, so the frames need no reversing to be innermost first; a null node
  // adds none.
  for (; node != nullptr; node = node->getParent()) {
    creationStack.emplace_back(node->getMethodDesc(), node->getLineNumber());
  }
}

void ThreadDesc::write(DataWriter* out, bool takeStatus) { write(out, takeStatus, LiveProfiling::getVmStartTime()); }

void ThreadDesc::write(DataWriter* out, bool takeStatus, long long referenceTime) {
  out->writeID(threadManager);
  out->writeString(threadName);
  out->writeString(groupName);
  out->writeString(parentName);
  out->writeJLong(javaThreadId);
  out->writeJLong(notBefore(threadStartTime, referenceTime));
  // The -1 of a thread without an end time is tested first, as notBefore would turn it into the
  // reference time.
  out->writeJLong(threadEndTime == -1 ? -1 : notBefore(threadEndTime, referenceTime));
  out->writeJLong(threadManager != nullptr ? threadManager->getLastCpuTime() : -1);
  // The two lists grow together; a list that fell behind sends only full pairs.
  const size_t changes = threadStatusList.size() < threadStatusTimeList.size() ? threadStatusList.size()
                                                                               : threadStatusTimeList.size();
  out->writeU4(static_cast<int>(changes));
  for (size_t i = 0; i < changes; ++i) {
    out->writeByte(threadStatusList[i]);
    // Stored units go back to microseconds: 123 is sent as 1230000.
    out->writeJLong(static_cast<long long>(threadStatusTimeList[i]) * STATUS_TIME_UNIT);
  }
  // Both lists are emptied together so that their indexes keep matching.
  if (takeStatus) {
    threadStatusList.clear();
    threadStatusTimeList.clear();
  }
  out->writeID(creationThreadManager);
  out->writeU4(static_cast<int>(creationStack.size()));
  for (const CreationFrame& frame : creationStack) {
    out->writeID(frame.first);
    out->writeU2(static_cast<short>(frame.second));
  }
}

void ThreadDesc::read(DataReader* in, int version) {
  // The owner pointer itself is not replaced; only the ID from the stream is tied to it.
  in->readOldID(threadManager);
  delete[] threadName;
  threadName = readOwnedString(in);
  delete[] groupName;
  groupName = readOwnedString(in);
  delete[] parentName;
  parentName = readOwnedString(in);
  // Older records have no such field, so nothing may be read for them, or all later fields would
  // shift.
  javaThreadId = version >= JAVA_THREAD_ID_VERSION ? in->readJLong(0) : 0;
  threadStartTime = in->readJLong(0);
  threadEndTime = in->readJLong(0);
  const long long lastCpuTime = in->readJLong(0);
  if (threadManager != nullptr) threadManager->setLastCpuTime(lastCpuTime);
  // Counts come from the stream: the loops end as soon as it fails.
  const unsigned int changes = static_cast<unsigned int>(in->readU4(0));
  for (unsigned int i = 0; i < changes && !in->getError(); i++) {
    const unsigned char status = in->readByte(0);
    const long long time = in->readJLong(0);
    // Checked before either list grows, so a half-read pair is never stored.
    if (in->getError()) break;
    threadStatusList.push_back(status);
    // The division drops what is below 10 ms: 1234567 becomes 123.
    threadStatusTimeList.push_back(static_cast<unsigned int>(time / STATUS_TIME_UNIT));
  }
  // The reader gets the field's address here, while the frame methods below are taken as resolved
  // values.
  in->readUpdatableID(reinterpret_cast<void**>(&creationThreadManager));
  const unsigned int frames = static_cast<unsigned int>(in->readU4(0));
  for (unsigned int i = 0; i < frames && !in->getError(); i++) {
    MethodDesc* method = static_cast<MethodDesc*>(in->readAndUpdateID());
    const unsigned short line = static_cast<unsigned short>(in->readU2(0));
    if (in->getError()) break;
    creationStack.emplace_back(method, line);
  }
}
