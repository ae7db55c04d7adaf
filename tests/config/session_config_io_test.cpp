// The configuration's wire form in both directions, the errors of a
// configuration from the front end (which keep the VM alive), and the
// start-up configuration file with its temporary copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "ConfigWire.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/ConfigFileState.h"
#include "shared/SessionConfig.h"
#include "shared/SessionConfigHelper.h"

namespace {

using configtest::appendU4;
using configtest::captureStderr;
using configtest::captureStdout;
using configtest::configPayload;
using configtest::configWire;
using configtest::logLines;
using configtest::readFile;
using configtest::ScopedEnv;
using configtest::ScratchDir;

// Both attributes are 2, which is neither the constructor value (3 and 1) nor the default for an
// absent attribute (0), so a field holding 2 proves the text was parsed.
const char* const SESSION_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\n"
    "  <session id=\"7\" instrumentationType=\"2\" timeType=\"2\">\n"
    "    <filter type=\"inclusive\" name=\"com.acme.\"/>\n"
    "  </session>\n"
    "</config>\n";

// Flushing first brings buffered output into getBytes(). Building the string from a range keeps
// the zero bytes of the binary id and length fields.
std::string written(SessionConfig& config) {
  CharVectorDataWriter writer(nullptr, nullptr);
  config.writeConfigFile(&writer);
  writer.flush();
  return std::string(writer.getBytes().begin(), writer.getBytes().end());
}

// A configuration test with its own temporary directory.
class ConfigIo : public ::testing::Test {
 protected:
  // tmpdir_ reads tmp_.path(), so tmp_ has to stay declared before it: members are initialised in
  // declaration order, whatever the initializer list says.
  ConfigIo() : tmpdir_("TMPDIR", tmp_.path().c_str()) {}

  // Names in the temporary directory that start with the copy's prefix.
  std::vector<std::string> copies() const {
    std::vector<std::string> names;
    for (const std::string& name : tmp_.entries()) {
      // compare limits itself to the length of the name, so a name shorter than three characters
      // is unequal and does not throw.
      if (name.compare(0, 3, "kmc") == 0) names.push_back(name);
    }
    return names;
  }

  // The temporary directory and the one for input files are separate, so copies() never counts a
  // file that a test wrote itself.
  ScratchDir tmp_;
  ScratchDir files_;
  ScopedEnv tmpdir_;
};

TEST_F(ConfigIo, WireFormRoundTripsByteForByte) {
  // White space after the root element is legal XML, so the padding enlarges the text without
  // changing its meaning.
  const std::string text = std::string(SESSION_XML) + std::string(20000, ' ');  // beyond one buffer
  const std::string payload = configPayload(7, text, "ignored by the agent");
  ByteArrayDataReader reader(payload.data(), static_cast<int>(payload.size()));
  SessionConfig config;
  ASSERT_TRUE(config.read(&reader, nullptr));
  // The text after the XML must be consumed although it is not used, or the next message would
  // start in the middle of it.
  EXPECT_EQ(reader.available(), 0);
  EXPECT_EQ(config.instrumentationType, 2);
  // The output carries the id and the XML text, padding included, but not the trailing text that
  // was received.
  EXPECT_EQ(written(config), configWire(7, text));
  EXPECT_TRUE(SessionConfigHelper::sessionRead);
}

TEST_F(ConfigIo, NeverReadConfigurationWritesTheEmptyOne) {
  SessionConfig config;
  std::string expected;
  // The empty form is an id of -12345 followed by a text length of 0, with no text after it.
  appendU4(&expected, -12345);
  appendU4(&expected, 0);
  EXPECT_EQ(written(config), expected);
}

TEST_F(ConfigIo, ReceivedTextIsHandedToTheJavaHalfOnceAvailable) {
  SessionConfig fresh;
  // The outputs start with values that getXmlConfig would not produce here, so an argument it left
  // untouched would show.
  const char* xml = "x";
  const char* file = "x";
  int id = 99;
  fresh.getXmlConfig(&xml, &file, &id);
  EXPECT_EQ(xml, nullptr);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(id, 0);

  const std::string payload = configPayload(7, SESSION_XML);
  ByteArrayDataReader reader(payload.data(), static_cast<int>(payload.size()));
  SessionConfig config;
  ASSERT_TRUE(config.read(&reader, nullptr));
  config.getXmlConfig(&xml, &file, &id);
  EXPECT_EQ(xml, nullptr) << "not marked as received yet";
  // read() stores the text but leaves this flag off, and getXmlConfig keeps answering null until
  // it is set. readFromFile sets it by itself.
  config._xmlAvailable = true;
  config.getXmlConfig(&xml, &file, &id);
  EXPECT_STREQ(xml, SESSION_XML);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(id, 7);
}

// One damaged or unsuitable payload with the exact lines expected on standard error and the exact
// text expected on standard output.
struct WireError {
  const char* name;
  std::string payload;
  std::vector<std::string> log;
  std::string out;  // what goes to standard output
};

class WireErrors : public ConfigIo, public ::testing::WithParamInterface<WireError> {};

TEST_P(WireErrors, AreLoggedAndReportedWithoutEndingTheVm) {
  const WireError& c = GetParam();
  ByteArrayDataReader reader(c.payload.data(), static_cast<int>(c.payload.size()));
  SessionConfig config;
  // Starts as true so that the false expected below can only come from read().
  bool result = true;
  std::string out;
  const std::string err = captureStderr([&] {
    // The captures are nested because one call writes to both streams. Reaching the checks at all
    // shows that the error did not end the process.
    out = captureStdout([&] { result = config.read(&reader, nullptr); });
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(logLines(err), c.log);
  EXPECT_EQ(out, c.out);
}

std::string negativeLength() {
  std::string payload;
  appendU4(&payload, 7);
  // The length field follows the id. Real text comes after it, so the payload is refused for its
  // negative length and not for being short.
  appendU4(&payload, -4);
  payload += "<session/>";
  return payload;
}

std::string lengthBeyondThePayload() {
  std::string payload;
  appendU4(&payload, 7);
  // The field claims 1073741824 bytes while 17 follow, so the length has to be checked against
  // what is left in the reader.
  appendU4(&payload, 1 << 30);
  payload += "<session id=\"7\"/>";
  return payload;
}

const char DASHES[] = "---------------------------------\n";

INSTANTIATE_TEST_SUITE_P(
    Table, WireErrors,
    ::testing::Values(
        WireError{"MissingSession", configPayload(9, SESSION_XML),
                  {"Could not find session with id: 9"}, ""},
        WireError{"Malformed", configPayload(7, "<config>\n<session id=\"7\">\n</config>"),
                  {"mismatched tag at line 3 (7, 35)"},
                  std::string(DASHES) + "<config>\n<session id=\"7\">\n</config>\n" + DASHES},
        WireError{"EmptyPayload", "", {"no element found at line 1 (0, 0)"},
                  std::string(DASHES) + "\n" + DASHES},
        WireError{"NegativeLength", negativeLength(),
                  {"Ignoring a configuration of invalid length -4."}, ""},
        WireError{"LengthBeyondThePayload", lengthBeyondThePayload(),
                  {"Ignoring a configuration of invalid length 1073741824."}, ""}),
    [](const ::testing::TestParamInfo<WireError>& info) { return std::string(info.param.name); });

TEST_F(ConfigIo, AnInvalidLengthLeavesNothingOfThePayloadToRead) {
  std::string payload = lengthBeyondThePayload();
  appendU4(&payload, 1);  // what would follow: a count of script files
  ByteArrayDataReader reader(payload.data(), static_cast<int>(payload.size()));
  SessionConfig config;
  captureStderr([&] { EXPECT_FALSE(config.read(&reader, nullptr)); });
  EXPECT_TRUE(reader.getError());
  // With a wrong length the end of the text is unknown, so reading on would misinterpret bytes.
  // The reader stays in its error state and answers the default passed in, -1, instead of the
  // count 1.
  EXPECT_EQ(reader.readU4(-1), -1);
}

TEST_F(ConfigIo, AFailedReadStillConsumesTheWholeConfiguration) {
  std::string payload = configPayload(9, SESSION_XML, "trailer");
  appendU4(&payload, 3);  // the script-file count that follows
  ByteArrayDataReader reader(payload.data(), static_cast<int>(payload.size()));
  SessionConfig config;
  captureStderr([&] { EXPECT_FALSE(config.read(&reader, nullptr)); });
  // Here the lengths are valid and only the session is missing. The XML and the trailer are still
  // skipped, so the reader stands exactly at the next field and returns 3.
  EXPECT_EQ(reader.readU4(-1), 3);
}

TEST_F(ConfigIo, FileConfigurationKeepsAPrivateCopy) {
  const std::string path = files_.write("config.xml", SESSION_XML);
  SessionConfig config;
  // The result is the object itself, already filled.
  EXPECT_EQ(config.readFromFile(path.c_str(), 7, nullptr), &config);
  EXPECT_TRUE(config._sessionParsed);
  EXPECT_TRUE(config._xmlAvailable);
  EXPECT_TRUE(SessionConfigHelper::sessionRead);
  EXPECT_EQ(config.timeType, 2);

  const std::vector<std::string> names = copies();
  ASSERT_EQ(names.size(), 1u);
  const std::string copy = tmp_.path() + "/" + names[0];
  EXPECT_EQ(readFile(copy), SESSION_XML);
  // The copy can be read and written by its owner only, whatever the permissions of the original
  // file.
  EXPECT_EQ(configtest::fileMode(copy), 0600);

  const char* xml = nullptr;
  const char* file = nullptr;
  int id = 0;
  config.getXmlConfig(&xml, &file, &id);
  // A configuration from a file is handed over as the path of the copy and not as text, the
  // reverse of one received over the wire.
  EXPECT_EQ(xml, nullptr);
  EXPECT_EQ(std::string(file), copy);
  EXPECT_EQ(id, 7);
  EXPECT_TRUE(config._configFileState->_isTempFile);
}

TEST_F(ConfigIo, FileConfigurationIsWrittenFromMemory) {
  const std::string path = files_.write("config.xml", SESSION_XML);
  SessionConfig config;
  config.readFromFile(path.c_str(), 7, nullptr);
  config.deleteTempFile();
  // With both the copy and the original gone, the writer can only use the text kept in memory.
  remove(path.c_str());
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(written(config), configWire(7, SESSION_XML));
}

TEST_F(ConfigIo, TheCopyGoesWithItsConfiguration) {
  const std::string path = files_.write("config.xml", SESSION_XML);
  {
    SessionConfig config;
    // The copy is made even when no particular session is asked for. Leaving the block destroys
    // the configuration and with it the copy, while the original file stays.
    config.readFromFile(path.c_str(), SessionConfig::NO_SESSION_ID, nullptr);
    EXPECT_EQ(copies().size(), 1u);
  }
  EXPECT_TRUE(copies().empty());
  EXPECT_TRUE(configtest::fileExists(path));
}

TEST_F(ConfigIo, TheCopyIsRemovedOnlyOnce) {
  const std::string path = files_.write("config.xml", SESSION_XML);
  SessionConfig config;
  config.readFromFile(path.c_str(), 7, nullptr);
  // The name is saved first, because the test needs it after the copy has been deleted.
  const std::string copy = config._configFileState->_fileName;
  config.deleteTempFile();
  // A later file under the same name is not the configuration's to remove.
  FILE* stranger = fopen(copy.c_str(), "w");
  ASSERT_NE(stranger, nullptr);
  fclose(stranger);
  // The second call must notice that the copy is already gone. Deleting by name again would remove
  // a file that now belongs to someone else.
  config.deleteTempFile();
  EXPECT_TRUE(configtest::fileExists(copy));
  remove(copy.c_str());
}

TEST_F(ConfigIo, LargeFileIsReadInChunks) {
  std::string xml = "<config>\n<session id=\"3\" exceptionalCap=\"11\">\n";
  // The class names run from p.C0 to p.C1999 and are all different, so no entry is dropped as a
  // duplicate and the count has to be exactly 2000.
  for (int i = 0; i < 2000; ++i) {
    xml += "<ignoredMethods><method className=\"p.C" + std::to_string(i) +
           "\" methodName=\"m\" signature=\"()V\"/></ignoredMethods>\n";
  }
  xml += "</session>\n</config>\n";
  // Guards the purpose of the test: the text has to exceed 24576 bytes, so tags are bound to fall
  // across the boundaries of the chunks.
  ASSERT_GT(xml.size(), 3u * 8192u);
  const std::string path = files_.write("big.xml", xml);
  SessionConfig config;
  config.readFromFile(path.c_str(), 3, nullptr);
  EXPECT_EQ(config.exceptionalCap, 11);
  EXPECT_EQ(config._ignoredMethods.size(), 2000);
  EXPECT_EQ(readFile(config._configFileState->_fileName), xml);
  EXPECT_EQ(written(config), configWire(3, xml));
}

}  // namespace
