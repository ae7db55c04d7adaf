// Encoders and decoders of the test front end on byte fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/Framing.h"
#include "frontend/Protocol.h"
#include "frontend/SessionConfiguration.h"
#include "frontend/answers/Descriptions.h"
#include "frontend/answers/FramingAnswers.h"
#include "frontend/answers/SetParameters.h"
#include "frontend/answers/StateAnswer.h"
#include "frontend/answers/Telemetry.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace frontend;

// Gives the bare characters with no length in front, so a fixture that uses it writes the length
// itself, as in {0, 0, 0, 4} before the four characters of "<s/>".
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in order and adds nothing between them. Since each part is a Bytes, a braced row
// such as {0, 0, 0, 2} can stand for one field of the wire format.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// The marker is copied as it lies in memory, so its byte order is the host's, unlike the
// high-byte-first numbers of the reply header. Writing it out as fixed bytes would tie the test to
// one kind of machine.
Bytes nativeTrailer() {
  Bytes b(8);
  std::memcpy(b.data(), &kEndOfReply, 8);
  return b;
}

// 57 bytes in the order the decoder reads them. Numbers have the high byte first and strings
// follow a two-byte length, so {0, 3, '1', '.', '4'} is "1.4". The values differ from field to
// field where they can, so that a swapped pair shows up.
const Bytes kStateFixture = concat({
    {0, 0, 0, 2},              // state
    {1, 0, 1},                 // header flags
    {0, 0},                    // info 1: empty
    {0, 3, '1', '.', '4'},     // info 2
    {0, 0, 0, 0, 0, 0, 0, 5},  // snapshot time
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // save time -1
    {0, 0, 0, 0, 0x65, 0x53, 0xF1, 0x00},              // VM start seconds
    {0, 0, 0, 1},                                      // collection method
    {0},                                               // array allocations
    {0x80, 0, 0, 0, 0, 0, 0, 1},                       // VM identifier
    {0, 4, '/', 't', 'm', 'p'},                        // temp file
});

TEST(FrontendAnswers, StateAnswerDecodesEveryField) {
  BufferSource source(kStateFixture);
  WireReader in(source);
  auto state = StateAnswer::read(in);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, 2u);
  EXPECT_EQ(state->headerFlag1, 1);
  EXPECT_EQ(state->headerFlag2, 0);
  EXPECT_EQ(state->headerFlag3, 1);
  EXPECT_EQ(state->info1, "");
  EXPECT_EQ(state->info2, "1.4");
  EXPECT_EQ(state->snapshotTime, 5);
  EXPECT_EQ(state->saveTime, -1);
  // The bytes 0x65 0x53 0xF1 0x00 make 1700000000, a value that uses four of the field's eight
  // bytes and so reveals a wrong byte order.
  EXPECT_EQ(state->vmStartTimeSeconds, 0x6553F100);
  EXPECT_EQ(state->collectionMethod, 1u);
  EXPECT_FALSE(state->arrayAllocations);
  // The top bit is set, so the identifier is negative as a signed number. The cast from the
  // unsigned literal compares the same 64 bits.
  EXPECT_EQ(state->vmIdentifier, static_cast<int64_t>(0x8000000000000001ULL));
  EXPECT_EQ(state->tempFile, "/tmp");
  // Nothing left over means the field widths add up to the whole fixture. A field read too short
  // at the end would otherwise go unnoticed.
  EXPECT_EQ(source.remaining(), 0u);
}

// Tries the prefixes of 0 to 56 bytes. Even one missing byte of the last string must give no
// answer, so no field at the end counts as optional.
TEST(FrontendAnswers, TruncatedStateAnswerIsRefused) {
  for (size_t length = 0; length < kStateFixture.size(); length++) {
    const Bytes cut(kStateFixture.begin(), kStateFixture.begin() + static_cast<long>(length));
    BufferSource source(cut);
    WireReader in(source);
    EXPECT_FALSE(StateAnswer::read(in)) << length << " bytes";
  }
}

TEST(FrontendAnswers, StateRequestIsTheTempFileFlag) {
  EXPECT_EQ(StateAnswer::request(false), (Bytes{0}));
  EXPECT_EQ(StateAnswer::request(true), (Bytes{1}));
}

// Checks the encoder against hand-written bytes first, then feeds its output to the reader. A
// round trip alone would pass if both sides shared the same mistake.
TEST(FrontendAnswers, SetParametersRequestCarriesTheConfigurationsWireFormAndScripts) {
  SetParametersRequest request;
  request.configuration = SessionConfiguration{7, "<s/>"};
  request.scripts.push_back({"A.class", {0xCA, 0xFE}});
  // A script without content must still be sent: its name is followed by a zero length, and it
  // counts towards the two script files.
  request.scripts.push_back({"empty", {}});
  auto payload = request.encode();
  ASSERT_TRUE(payload);
  // Two widths of length occur here: the configuration text and the script contents have four-byte
  // lengths, the further string and the script names two-byte ones.
  const Bytes expected = concat({
      {1},                      // has configuration
      {0, 0, 0, 7},             // session id
      {0, 0, 0, 4}, text("<s/>"),
      {0, 0},                   // the further string, empty
      {0, 0, 0, 2},             // script files
      {0, 7}, text("A.class"), {0, 0, 0, 2, 0xCA, 0xFE},
      {0, 5}, text("empty"), {0, 0, 0, 0},
  });
  EXPECT_EQ(*payload, expected);

  BufferSource source(*payload);
  WireReader in(source);
  auto back = SetParametersRequest::read(in);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->configuration->sessionId, 7);
  EXPECT_EQ(back->configuration->xml, "<s/>");
  ASSERT_EQ(back->scripts.size(), 2u);
  EXPECT_EQ(back->scripts[0].content, (Bytes{0xCA, 0xFE}));
  EXPECT_EQ(source.remaining(), 0u);
}

// Without a configuration the request stops after its flag, and not even a script count follows.
// The second half pins the defaults of a fresh SessionConfiguration: -12345 is 0xFFFFCFC7, then
// come a four-byte and a two-byte zero length.
TEST(FrontendAnswers, SetParametersWithoutConfigurationIsOneZeroByte) {
  EXPECT_EQ(*SetParametersRequest{}.encode(), (Bytes{0}));
  SessionConfiguration anySession;
  WireWriter out;
  anySession.write(out);
  EXPECT_EQ(out.bytes(), (Bytes{0xFF, 0xFF, 0xCF, 0xC7, 0, 0, 0, 0, 0, 0})) << "id -12345, no text";
}

// Keeps two outcomes apart: an answer that can be read but does not mean success, and one too
// short to read. From the accepted seven bytes, clearing the last or setting the fourth still
// decodes but is not accepted, while dropping the last byte leaves nothing to decode.
TEST(FrontendAnswers, SetParametersAnswerIsAcceptedOnlyAsTheAgentWritesIt) {
  struct Case {
    Bytes bytes;
    bool decoded;
    bool accepted;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 1, 1}, true, true},
      {{0, 0, 0, 0, 0, 1, 0}, true, false},
      {{0, 0, 0, 1, 0, 1, 1}, true, false},
      {{0, 0, 0, 0, 0, 1}, false, false},
  };
  for (const Case& c : cases) {
    BufferSource source(c.bytes);
    WireReader in(source);
    auto answer = SetParametersAnswer::read(in);
    EXPECT_EQ(answer.has_value(), c.decoded);
    if (answer) {
      EXPECT_EQ(answer->accepted(), c.accepted);
    }
  }
}

// The element name must match in full, so "sessions" is passed over and the first "session" inside
// it gives 7, not the later 8. A session without an id attribute, another element's id, and text
// that is broken before any session is found all give no value.
TEST(FrontendAnswers, FirstSessionIdComesFromTheFirstSessionElement) {
  struct Case {
    const char* xml;
    std::optional<int32_t> id;
  };
  const Case cases[] = {
      {"<config><sessions><session id=\"7\" timeType=\"1\"/><session id=\"8\"/></sessions></config>", 7},
      {"<session id=\"-3\"><filter/></session>", -3},
      {"<config><session name=\"no id\"/></config>", std::nullopt},
      {"<config><other id=\"4\"/></config>", std::nullopt},
      {"<config><session id=\"1\">", 1},  // enough to know, though the text breaks off
      {"<config><broken></config>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessionConfiguration::firstSessionId(c.xml), c.id) << c.xml;
  }
}

// The second argument of read says whether a further string follows the text. The caller has to
// know this, since the same 11 bytes are complete with false and too short with true.
TEST(FrontendAnswers, ConfigurationReadBackWithAndWithoutTheFurtherString) {
  const Bytes wire = concat({{0, 0, 0, 1}, {0, 0, 0, 3}, text("<a>")});
  BufferSource plain(wire);
  WireReader in(plain);
  auto config = SessionConfiguration::read(in, false);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->sessionId, 1);
  EXPECT_EQ(config->xml, "<a>");

  BufferSource missing(wire);
  WireReader in2(missing);
  EXPECT_FALSE(SessionConfiguration::read(in2, true)) << "the further string is missing";

  // The length claims 2147483647 bytes and only one is there, so the reader has to refuse it and
  // not return the single 'x' as the text.
  const Bytes huge = {0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF, 'x'};
  BufferSource shortText(huge);
  WireReader in3(shortText);
  EXPECT_FALSE(SessionConfiguration::read(in3, false)) << "a length beyond the bytes";
}

// For codes 0, 2 and 76 the frame is just eight bytes, two four-byte numbers with the high byte
// first. Code 44 shows the contrast: 16 more bytes stand between the id and its one-byte payload,
// making 25.
TEST(FrontendAnswers, FramesOfTheFramingCodesAreCodeAndIdAlone) {
  for (uint32_t code : {0u, 2u, 76u}) {
    const Bytes frame = RequestFrame::make(code, 9, {}).bytes();
    EXPECT_EQ(frame, (Bytes{0, 0, 0, static_cast<uint8_t>(code), 0, 0, 0, 9}));
  }
  EXPECT_EQ(RequestFrame::make(44, 1, {1}).bytes(),
            (Bytes{0, 0, 0, 44, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xA5, 0x05, 0xDF, 0x1B, 1}));
}

// The reply is a 24-byte header, two body bytes and the eight-byte trailer. The header holds no
// body length, so the body is what lies between header and trailer. The 44 and 3 passed to
// readReply match the header's two four-byte fields.
TEST(FrontendAnswers, ReplyIsReadFromBytesAsTheJavaChannelCarriesThem) {
  const Bytes header = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 44,
                        0,    0,    0,    0,    0,    0,    0x30, 0x39, 0, 0, 0, 3};
  const Bytes reply = concat({header, {0xAB, 0xCD}, nativeTrailer()});
  BufferSource source(reply);
  std::string error;
  auto parsed = readReply(source, 44, 3, nullptr, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->header.vmStartTime, -1);
  EXPECT_EQ(parsed->header.currentTime, 12345);
  EXPECT_EQ(parsed->body, (Bytes{0xAB, 0xCD}));

  // A new source over the same bytes, because the first read has used up its own. Only the
  // expected code differs, so the refusal can come from nothing else.
  BufferSource wrongCode(reply);
  EXPECT_FALSE(readReply(wrongCode, 45, 3, nullptr, error));
  // Loses just the last trailer byte: header and body are whole, yet the reply must not be taken
  // as finished.
  const Bytes cut(reply.begin(), reply.end() - 1);
  BufferSource truncated(cut);
  EXPECT_FALSE(readReply(truncated, 44, 3, nullptr, error));
}

// Both answers carry the size 8 with the high byte first, then the number 1 laid out in one of the
// two orders. Where the 1 stands, first or last, tells the layout.
TEST(FrontendAnswers, ByteOrderAnswerTellsTheIdentityLayout) {
  const Bytes little = {0, 0, 0, 8, 1, 0, 0, 0, 0, 0, 0, 0};
  const Bytes big = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1};
  BufferSource a(little), b(big);
  WireReader inA(a), inB(b);
  auto l = ByteOrderAnswer::read(inA);
  auto g = ByteOrderAnswer::read(inB);
  ASSERT_TRUE(l && g);
  EXPECT_TRUE(l->littleEndian());
  EXPECT_TRUE(g->bigEndian());
  // Which of the two matches depends on the host, but exactly one must, so the check holds on
  // either kind of machine.
  EXPECT_NE(l->matchesThisMachine(), g->matchesThisMachine());
}

}  // namespace

namespace {

// Identities are laid out in the host's byte order, while the counts and lengths around them have
// the high byte first. Fixtures must use this for ids and not spell them out like the other
// numbers.
Bytes id8(uint64_t id) {
  Bytes b(8);
  std::memcpy(b.data(), &id, 8);
  return b;
}

// One method record, then a class record with load information (one static
// and one instance field) and one without, then the two list ends.
Bytes descriptionsFixture() {
  // A 1 announces another record and a 0 ends the list, but the same byte also serves as a flag
  // inside a class record: before the display name, before the load information, and last in it as
  // the unloaded mark. A field is name, signature, type byte and four-byte index.
  return concat({
      {1}, id8(0x10), id8(0x20), {0, 3, 'r', 'u', 'n'}, {0, 3, '(', ')', 'V'},
      {0},
      {1}, id8(0x20), {0, 3, 'a', '.', 'B'}, {1}, {0, 2, 'B', 'b'}, {0, 0, 0, 7},
      id8(0x30), id8(0x31), id8(0),
      {1},
      {0, 0, 0, 1}, {0, 1, 's'}, {0, 1, 'J'}, {11}, {0, 0, 0, 0},
      {0, 0, 0, 1}, {0, 1, 'o'}, {0, 18}, text("Ljava/lang/Object;"), {2}, {0, 0, 0, 3},
      id8(0x40), {1},
      {1}, id8(0x50), {0, 1, 'P'}, {0}, {0, 0, 0, 80}, id8(0), id8(0), id8(0), {0},
      {0},
  });
}

}  // namespace

TEST(FrontendAnswers, DescriptionsAnswerDecodesMethodAndClassRecords) {
  const Bytes fixture = descriptionsFixture();
  BufferSource source(fixture);
  WireReader in(source);
  auto answer = DescriptionsAnswer::read(in);
  ASSERT_TRUE(answer);
  // The fixture ends with the class list's closing 0, so this shows that both list ends were read
  // and not merely reached.
  EXPECT_EQ(source.remaining(), 0u);
  ASSERT_EQ(answer->methods.size(), 1u);
  EXPECT_EQ(answer->methods[0].id, 0x10u);
  EXPECT_EQ(answer->methods[0].classId, 0x20u);
  EXPECT_EQ(answer->methods[0].name, "run");
  EXPECT_EQ(answer->methods[0].signature, "()V");
  ASSERT_EQ(answer->classes.size(), 2u);
  const ClassDescription& b = answer->classes[0];
  EXPECT_EQ(b.name, "a.B");
  // The display name is optional and present here because its flag is 1. The second class has a 0
  // there, and its kind follows at once.
  EXPECT_EQ(b.displayName, std::optional<std::string>("Bb"));
  EXPECT_EQ(b.kind, 7u);
  EXPECT_EQ(b.classMethodId, 0x30u);
  EXPECT_EQ(b.packageMethodId, 0x31u);
  EXPECT_EQ(b.displayMethodId, 0u);
  ASSERT_TRUE(b.hasLoadInformation);
  ASSERT_EQ(b.staticFields.size(), 1u);
  EXPECT_EQ(b.staticFields[0].signature, "J");
  EXPECT_EQ(b.staticFields[0].type, 11);
  ASSERT_EQ(b.instanceFields.size(), 1u);
  EXPECT_EQ(b.instanceFields[0].type, 2);
  EXPECT_EQ(b.instanceFields[0].index, 3u);
  EXPECT_EQ(b.superClassId, 0x40u);
  EXPECT_TRUE(b.unloaded);
  EXPECT_EQ(answer->classes[1].kind, 80u);
  EXPECT_FALSE(answer->classes[1].hasLoadInformation);
}

// Some cuts fall exactly between records or right after the method list. Those must fail too,
// since a list without its closing 0 is not complete.
TEST(FrontendAnswers, TruncatedDescriptionsAreRefused) {
  const Bytes fixture = descriptionsFixture();
  for (size_t length = 0; length < fixture.size(); length++) {
    const Bytes cut(fixture.begin(), fixture.begin() + static_cast<long>(length));
    BufferSource source(cut);
    WireReader in(source);
    EXPECT_FALSE(DescriptionsAnswer::read(in)) << length << " bytes";
  }
}

// The first 0 closes the method list and the second the class list. This is a valid answer that
// holds nothing, unlike the refused empty input of the test above.
TEST(FrontendAnswers, NothingNewIsTwoListEnds) {
  const Bytes fixture = {0, 0};
  BufferSource source(fixture);
  WireReader in(source);
  auto answer = DescriptionsAnswer::read(in);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->empty());
}

namespace {

// A version-13 row: time, columns 1 to 6, then waiting, runnable, freed and
// a figure the format no longer keeps.
TEST(FrontendAnswers, OldTelemetryRowsMapToTodaysColumns) {
  WireWriter w;
  w.u4(1).s8(50000);
  // The old order has waiting (80) before runnable (70), and today's row has them the other way
  // round. Freed (110) moves to index 10, the 999 is dropped, and indexes 8, 9 and 11, which the
  // old row cannot fill, become 0.
  for (int32_t v : {1, 2, 3, 4, 5, 6, 80, 70, 110, 999}) w.s4(v);
  w.u4(0);
  BufferSource source(w.bytes());
  WireReader in(source);
  auto record = TelemetryRecord::read(in, 13);
  ASSERT_TRUE(record);
  // Shows that the dropped 999 is still read from the source. Skipping it without reading would
  // shift what comes after the row by four bytes.
  EXPECT_EQ(source.remaining(), 0u);
  ASSERT_EQ(record->rows.size(), 1u);
  EXPECT_EQ(record->rows[0].values, (std::array<int32_t, 12>{1, 2, 3, 4, 5, 6, 70, 80, 0, 0, 110, 0}));
  EXPECT_EQ(record->customColumns, 0u);
}

TEST(FrontendAnswers, ATelemetryAnswerCutShortIsRefused) {
  WireWriter w;
  w.u4(1).u4(2).string("Queue");  // the description's value is missing
  BufferSource source(w.bytes());
  WireReader in(source);
  EXPECT_FALSE(TelemetryAnswer::read(in));
}

}  // namespace
