// Command 7's inline transfer of a dump file that yields fewer bytes than
// its length promised: the reply pads to the announced length, so the front
// end stays in step, and its checksum cannot match, so the dump is refused.
// A sysfs attribute is such a file: it reports 4096 bytes and holds fewer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "frontend/Crc32.h"
#include "frontend/Wire.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/Heapdump.h"
#include "shared/ProfilingSession.h"
#include "shared/ProfilingSessionHelper.h"

namespace {

const char* const kShortFile = "/sys/kernel/mm/transparent_hugepage/enabled";

// A part whose dump is a given file.
class PartWithDump : public Heapdump {
 public:
  PartWithDump(ProfilingSession* session, const std::string& path, unsigned int checksum) : Heapdump(session) {
    _dumpPath = path;
    _dumpChecksum = checksum;
    _delivered = false;
  }
};

TEST(DumpTransfer, AFileThatEndsBeforeItsLengthIsPaddedAndItsChecksumCannotMatch) {
  struct stat st;
  if (stat(kShortFile, &st) != 0 || st.st_size != 4096) GTEST_SKIP() << "no sysfs attribute to read";
  ProfilingSession session;
  PartWithDump part(&session, kShortFile, 0x12345678u);
  // Kept: nothing removes the file after the transfer.
  ProfilingSessionHelper::setKeepTempSnapshots(true);
  agentcoretest::LogCapture log;
  const char request[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // inline, the dump that exists
  ByteArrayDataReader in(request, 8);
  CharVectorDataWriter out(nullptr, nullptr);
  part.handleCmdHeapDump(&out, &in);
  out.flush();
  ProfilingSessionHelper::setKeepTempSnapshots(false);

  std::vector<uint8_t> bytes(out.getBytes().begin(), out.getBytes().end());
  frontend::BufferSource source(bytes);
  frontend::WireReader reply(source);
  EXPECT_EQ(reply.u4(), 1u);
  const int64_t length = reply.s8();
  ASSERT_EQ(length, 4096);
  const std::vector<uint8_t> file = reply.bytes(static_cast<size_t>(length));
  const uint32_t checksum = reply.u4();
  ASSERT_FALSE(reply.failed());
  EXPECT_NE(checksum, frontend::crc32(file.data(), file.size()));
  EXPECT_NE(checksum, 0x12345678u);
  EXPECT_EQ(file.back(), 0);  // the padding
  EXPECT_EQ(log.count("ERROR: Could not read tmp file."), 1) << log.text();
  // The common tail follows in step: the description lists, the time, u4 0.
  EXPECT_EQ(reply.u1(), 0);
  EXPECT_EQ(reply.u1(), 0);
  reply.s8();
  EXPECT_EQ(reply.u4(), 0u);
  EXPECT_FALSE(reply.failed());
}

}  // namespace
