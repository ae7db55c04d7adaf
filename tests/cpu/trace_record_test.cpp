// The call tracer's entry on the wire and in snapshots: thread ID, method
// ID, jlong time, read back with both identities resolved through the
// reader's map of old to new records.
#include <gtest/gtest.h>

#include <vector>

#include "shared/ByteArrayDataReader.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/Trace.h"

namespace {

// Stand-ins for records: only their addresses matter.
ThreadManager* fakeThread(uintptr_t n) { return reinterpret_cast<ThreadManager*>(n); }
MethodDesc* fakeMethod(uintptr_t n) { return reinterpret_cast<MethodDesc*>(n); }

TEST(TraceRecord, ReadsBackWithBothIdentitiesMappedAndUnknownOnesNull) {
  CharVectorDataWriter writer(nullptr, nullptr);
  // What a snapshot holds first: the old identities of the records.
  writer.writeID(fakeThread(0x1010));
  writer.writeID(fakeMethod(0x2020));
  Trace(fakeThread(0x1010), fakeMethod(0x2020), 1234567).write(&writer);
  Trace(fakeThread(0x1010), fakeMethod(0x2020), -1234999).write(&writer);  // an exit
  Trace(fakeThread(0x3030), nullptr, 77).write(&writer);                   // a start marker of an unknown thread
  writer.flush();
  std::vector<char>& bytes = writer.getBytes();
  ASSERT_EQ(bytes.size(), 2 * 8 + 3 * 24u);

  ByteArrayDataReader reader(bytes.data(), static_cast<int>(bytes.size()));
  reader.enableIDUpdate(true, 8);
  reader.readOldID(fakeThread(0xA000));
  reader.readOldID(fakeMethod(0xB000));
  const Trace entry = Trace::read(&reader, 37);
  EXPECT_EQ(entry.getThreadManager(), fakeThread(0xA000));
  EXPECT_EQ(entry.getMethodDesc(), fakeMethod(0xB000));
  EXPECT_EQ(entry.getTime(), 1234567);
  const Trace exit = Trace::read(&reader, 37);
  EXPECT_EQ(exit.getMethodDesc(), fakeMethod(0xB000));
  EXPECT_EQ(exit.getTime(), -1234999);
  const Trace marker = Trace::read(&reader, 37);
  EXPECT_EQ(marker.getThreadManager(), nullptr);
  EXPECT_EQ(marker.getMethodDesc(), nullptr);
  EXPECT_EQ(marker.getTime(), 77);
  EXPECT_FALSE(reader.getError());

  // Past the end: nothing resolves and the time reads 0.
  const Trace cut = Trace::read(&reader, 37);
  EXPECT_TRUE(reader.getError());
  EXPECT_EQ(cut.getThreadManager(), nullptr);
  EXPECT_EQ(cut.getMethodDesc(), nullptr);
  EXPECT_EQ(cut.getTime(), 0);
}

}  // namespace
