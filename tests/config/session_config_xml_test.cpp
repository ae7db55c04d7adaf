// The session configuration read from its XML: every session attribute with
// its absent default, the constructor values that differ from them, filters,
// probes and the method sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "ConfigWire.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/ConfigFileState.h"
#include "shared/FilterConfig.h"
#include "shared/SessionConfig.h"

namespace {

using configtest::captureStderr;
using configtest::configPayload;
using configtest::logLines;

// Reads the XML as the front end would send it; fails the test when the read fails.
std::unique_ptr<SessionConfig> parse(const std::string& xml, int id) {
  std::unique_ptr<SessionConfig> config(new SessionConfig());
  const std::string payload = configPayload(id, xml, "extra");
  ByteArrayDataReader reader(payload.data(), static_cast<int>(payload.size()));
  EXPECT_TRUE(config->read(&reader, nullptr)) << xml;
  EXPECT_FALSE(reader.getError());
  // Nothing may be left over, so the "extra" text after the XML has to be consumed too.
  EXPECT_EQ(reader.available(), 0);
  return config;
}

// Copies the names into strings, so the result does not depend on the life of the configuration.
// The order is kept, because it matters in a filter list.
std::vector<std::string> filters(SessionConfig& config) {
  std::vector<std::string> names;
  for (char* filter : config._filterConfig->getFilters()) names.push_back(filter);
  return names;
}

// A method set as "class method signature" texts, sorted.
std::vector<std::string> methods(SessionConfig::MethodSet& set) {
  std::vector<std::string> texts;
  HMIterator<SessionConfig::MethodKey, SessionConfig::MethodKey>* iterator = set.getHMIterator();
  while (iterator->hasNext()) {
    SessionConfig::MethodKey* method = iterator->next();
    texts.push_back(std::string(method->getClassName()) + " " + method->getMethodName() + " " +
                    method->getSignature());
  }
  // The iterator is allocated by getHMIterator() and belongs to the caller; the keys it returned
  // stay with the set.
  delete iterator;
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Lists the indexes of the flags that are on, in ascending order, so expected lists have to be
// written in that order as well.
std::vector<int> enabledProbes(const SessionConfig& config) {
  std::vector<int> flags;
  for (int i = 0; i < SessionConfig::MAX_ANNOTATION_TYPES; ++i) {
    if (config._annotationEnabled[i]) flags.push_back(i);
  }
  return flags;
}

// These values hold as long as no session element has been read. Several differ from what an
// element without attributes gives: timeType is 1 here and 0 there, and enableTriggersOnStartup is
// true here and false there.
TEST(SessionConfigDefaults, ConstructorValuesOfAnUnfilledConfiguration) {
  SessionConfig config;
  EXPECT_FALSE(config.disableCPUProfiling);
  EXPECT_FALSE(config.showSubclassMethods);
  EXPECT_EQ(config.timeType, 1);
  EXPECT_EQ(config.instrumentationType, 3);
  EXPECT_FALSE(config.lineNumbers);
  EXPECT_FALSE(config.samplingPayloadCallStacks);
  EXPECT_EQ(config.samplingFrequency, 5);
  EXPECT_FALSE(config.vmCannotExit);
  EXPECT_TRUE(config.chronoHeap);
  EXPECT_TRUE(config.recordArrayAlloc);
  EXPECT_FALSE(config.showSystemThreads);
  EXPECT_FALSE(config.allUrls);
  EXPECT_TRUE(config.autoTuneInstrumentation);
  EXPECT_EQ(config.autoTuneMinPerMille, 10);
  EXPECT_EQ(config.autoTuneMaxAverage, 100);
  EXPECT_EQ(config.exceptionalCap, 5);
  EXPECT_EQ(config.exceptionalTimeType, 4);
  EXPECT_FALSE(config.recordCPUOnStartup);
  EXPECT_FALSE(config.recordAllocOnStartup);
  EXPECT_TRUE(config.enableTriggersOnStartup);
  EXPECT_EQ(config.allocTreeRecordingType, 1);
  EXPECT_TRUE(enabledProbes(config).empty());
  EXPECT_TRUE(config.componentDetection);
  EXPECT_TRUE(config.utilConcurrentHandling);
  EXPECT_FALSE(config._sessionParsed);
  EXPECT_FALSE(config._xmlAvailable);
  ASSERT_NE(config._filterConfig, nullptr);
  // A filter list always exists, even when unfilled. It starts empty and exclusive.
  EXPECT_FALSE(config._filterConfig->isFilterInclusive());
  EXPECT_TRUE(config._filterConfig->getFilters().empty());
  // The file state appears only with a configuration read from a file, so users of this pointer
  // must expect null.
  EXPECT_EQ(config._configFileState, nullptr);
  EXPECT_EQ(config._invocationMethods.size(), 0);
  EXPECT_EQ(config._exceptionalMethods.size(), 0);
  EXPECT_EQ(config._ignoredMethods.size(), 0);
}

// Reading a session element sets the field of every attribute, including absent ones. A
// constructor value does not survive: chronoHeap goes from true to false and instrumentationType
// from 3 to 0.
TEST(SessionConfigDefaults, EmptySessionElementGivesTheXmlDefaults) {
  auto config = parse("<config><session id=\"4\"/></config>", 4);
  EXPECT_TRUE(config->_sessionParsed);
  EXPECT_FALSE(config->disableCPUProfiling);
  EXPECT_EQ(config->allocTreeRecordingType, 1);
  EXPECT_EQ(config->timeType, 0);
  EXPECT_FALSE(config->recordCPUOnStartup);
  EXPECT_FALSE(config->recordAllocOnStartup);
  EXPECT_FALSE(config->enableTriggersOnStartup);
  EXPECT_EQ(config->instrumentationType, 0);
  EXPECT_FALSE(config->lineNumbers);
  EXPECT_FALSE(config->samplingPayloadCallStacks);
  EXPECT_FALSE(config->showSubclassMethods);
  EXPECT_FALSE(config->vmCannotExit);
  EXPECT_EQ(config->samplingFrequency, 5);
  EXPECT_FALSE(config->componentDetection);
  EXPECT_FALSE(config->utilConcurrentHandling);
  EXPECT_FALSE(config->chronoHeap);
  EXPECT_FALSE(config->allUrls);
  EXPECT_FALSE(config->recordArrayAlloc);
  EXPECT_EQ(config->exceptionalCap, 5);
  EXPECT_EQ(config->exceptionalTimeType, 4);
  // The one boolean that is true when its attribute is absent.
  EXPECT_TRUE(config->autoTuneInstrumentation);
  EXPECT_EQ(config->autoTuneMinPerMille, 10);
  EXPECT_EQ(config->autoTuneMaxAverage, 100);
  EXPECT_FALSE(config->showSystemThreads);
}

// One session attribute given a value, and the field it must reach.
struct AttributeCase {
  const char* attribute;
  const char* value;
  std::function<bool(const SessionConfig&)> holds;
};

class SessionAttribute : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(SessionAttribute, ReachesItsField) {
  const AttributeCase& c = GetParam();
  // The value is put into the XML without escaping, so a row must not contain quotes, "<" or "&".
  auto config = parse(std::string("<session id=\"1\" ") + c.attribute + "=\"" + c.value + "\"/>", 1);
  EXPECT_TRUE(c.holds(*config)) << c.attribute << "=" << c.value;
}

// The expression has to refer to the configuration as c, the parameter of the lambda it is placed
// in.
#define FIELD(expr) [](const SessionConfig& c) { return expr; }

// The attribute and its value as a test name, which takes letters, digits
// and '_' only: "exceptionalCap" = " -7" is exceptionalCap_SpaceMinus7.
std::string attributeCaseName(const ::testing::TestParamInfo<AttributeCase>& info) {
  std::string name = std::string(info.param.attribute) + "_";
  for (const char* c = info.param.value; *c != '\0'; ++c) {
    // isalnum is undefined for negative arguments, which a plain char above 0x7F may be, hence the
    // cast.
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += *c;
    } else {
      // Minus and space are spelled out and other characters become '_', so two values that differ
      // only in such characters would get the same name.
      name += *c == '-' ? "Minus" : *c == ' ' ? "Space" : "_";
    }
  }
  return name;
}

// In the rows before "TRUE" each value differs from the default of an absent attribute, so an
// attribute that is ignored fails its case. A new row should keep to that: exceptionalCap with 5
// would prove nothing. Only samplingFrequency is raised to a minimum here; exceptionalCap keeps 0
// and -7 as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionAttribute,
    ::testing::Values(
        AttributeCase{"disableCPUProfiling", "true", FIELD(c.disableCPUProfiling)},
        AttributeCase{"allocTreeRecordingType", "3", FIELD(c.allocTreeRecordingType == 3)},
        AttributeCase{"timeType", "2", FIELD(c.timeType == 2)},
        AttributeCase{"recordCPUOnStartup", "true", FIELD(c.recordCPUOnStartup)},
        AttributeCase{"recordAllocOnStartup", "true", FIELD(c.recordAllocOnStartup)},
        AttributeCase{"enableTriggersOnStartup", "true", FIELD(c.enableTriggersOnStartup)},
        AttributeCase{"instrumentationType", "2", FIELD(c.instrumentationType == 2)},
        AttributeCase{"lineNumbers", "true", FIELD(c.lineNumbers)},
        AttributeCase{"samplingPayloadCallStacks", "true", FIELD(c.samplingPayloadCallStacks)},
        AttributeCase{"showSubclassMethods", "true", FIELD(c.showSubclassMethods)},
        AttributeCase{"vmCannotExit", "true", FIELD(c.vmCannotExit)},
        AttributeCase{"samplingFrequency", "20", FIELD(c.samplingFrequency == 20)},
        AttributeCase{"componentDetection", "true", FIELD(c.componentDetection)},
        AttributeCase{"utilConcurrentHandling", "true", FIELD(c.utilConcurrentHandling)},
        AttributeCase{"chronoHeap", "true", FIELD(c.chronoHeap)},
        AttributeCase{"allUrls", "true", FIELD(c.allUrls)},
        AttributeCase{"recordArrayAlloc", "true", FIELD(c.recordArrayAlloc)},
        AttributeCase{"exceptionalCap", "12", FIELD(c.exceptionalCap == 12)},
        AttributeCase{"exceptionalTimeType", "2", FIELD(c.exceptionalTimeType == 2)},
        AttributeCase{"autoTuneInstrumentation", "false", FIELD(!c.autoTuneInstrumentation)},
        AttributeCase{"autoTuneMinPerMille", "25", FIELD(c.autoTuneMinPerMille == 25)},
        AttributeCase{"autoTuneMaxAverage", "300", FIELD(c.autoTuneMaxAverage == 300)},
        AttributeCase{"showSystemThreads", "true", FIELD(c.showSystemThreads)},
        // Only the exact text "true" is true.
        AttributeCase{"lineNumbers", "TRUE", FIELD(!c.lineNumbers)},
        AttributeCase{"autoTuneInstrumentation", "yes", FIELD(!c.autoTuneInstrumentation)},
        // Numbers follow atoi: leading digits count, other text reads 0, and
        // values beyond the int range are clamped to it.
        AttributeCase{"exceptionalCap", "12abc", FIELD(c.exceptionalCap == 12)},
        AttributeCase{"exceptionalCap", "abc", FIELD(c.exceptionalCap == 0)},
        AttributeCase{"exceptionalCap", " -7", FIELD(c.exceptionalCap == -7)},
        AttributeCase{"autoTuneMaxAverage", "99999999999", FIELD(c.autoTuneMaxAverage == 2147483647)},
        // The sampler divides by the period, so it is at least 1.
        AttributeCase{"samplingFrequency", "0", FIELD(c.samplingFrequency == 1)},
        AttributeCase{"samplingFrequency", "-40", FIELD(c.samplingFrequency == 1)}),
    attributeCaseName);

// The first session, and the filter outside both, carry values that would show if they leaked into
// session 2. Its timeType is therefore the default 0 and not 2, and its probe list holds just flag
// 2.
TEST(SessionSelection, OnlyTheWantedSessionCounts) {
  const char* xml =
      "<config>"
      "<session id=\"1\" timeType=\"2\" lineNumbers=\"true\">"
      "  <filter type=\"inclusive\" name=\"one.\"/>"
      "  <probe name=\"builtin.JdbcProbe\" enabled=\"true\"/>"
      "  <ignoredMethods><method className=\"a.A\" methodName=\"m\" signature=\"()V\"/></ignoredMethods>"
      "</session>"
      "<session id=\"2\" exceptionalCap=\"9\">"
      "  <filter name=\"two.\"/>"
      "  <probe name=\"builtin.JmsProbe\" enabled=\"true\"/>"
      "  <ignoredMethods><method className=\"b.B\" methodName=\"n\" signature=\"()V\"/></ignoredMethods>"
      "</session>"
      "<filter name=\"outside.\"/>"
      "</config>";
  auto config = parse(xml, 2);
  EXPECT_EQ(config->timeType, 0);
  EXPECT_FALSE(config->lineNumbers);
  EXPECT_EQ(config->exceptionalCap, 9);
  // "one." precedes the wanted session and "outside." follows it, so filters must be taken only
  // between its start and end tags.
  EXPECT_EQ(filters(*config), std::vector<std::string>{"two."});
  EXPECT_EQ(enabledProbes(*config), std::vector<int>{2});
  EXPECT_EQ(methods(config->_ignoredMethods), std::vector<std::string>{"b.B n ()V"});
}

TEST(SessionSelection, SessionWithoutIdIsSelectedOnlyForMinusOne) {
  // A missing id counts as -1, so asking for -1 finds this element.
  auto wanted = parse("<session timeType=\"2\"/>", -1);
  EXPECT_TRUE(wanted->_sessionParsed);
  EXPECT_EQ(wanted->timeType, 2);

  SessionConfig other;
  const std::string payload = configPayload(3, "<session timeType=\"2\"/>");
  ByteArrayDataReader reader(payload.data(), static_cast<int>(payload.size()));
  // Asking for id 3 does not fall back to the session without an id: the read fails and one line
  // is logged.
  std::string err = captureStderr([&] { EXPECT_FALSE(other.read(&reader, nullptr)); });
  EXPECT_EQ(logLines(err), std::vector<std::string>{"Could not find session with id: 3"});
}

// With this id the read succeeds without choosing a session, even though one is present. Since no
// element is applied, not even the defaults for absent attributes are set: timeType stays 1 and
// does not become 0.
TEST(SessionSelection, NoParticularSessionKeepsTheConstructorValues) {
  auto config = parse("<config><session id=\"8\" timeType=\"2\"/></config>",
                      SessionConfig::NO_SESSION_ID);
  EXPECT_FALSE(config->_sessionParsed);
  EXPECT_EQ(config->timeType, 1);
  EXPECT_EQ(config->instrumentationType, 3);
}

// The second element is applied in full and not merged into the first. Its absent attributes go
// back to their defaults, so timeType 2 becomes 0 and lineNumbers false, while exceptionalCap
// becomes 7.
TEST(SessionSelection, ASecondElementWithTheSameIdIsReadOverTheFirst) {
  auto config = parse(
      "<c><session id=\"5\" timeType=\"2\" lineNumbers=\"true\"/><session id=\"5\" exceptionalCap=\"7\"/></c>",
      5);
  EXPECT_EQ(config->timeType, 0);  // absent in the second element
  EXPECT_FALSE(config->lineNumbers);
  EXPECT_EQ(config->exceptionalCap, 7);
}

// A list has one kind, inclusive or exclusive, set by the first filter with a name that is not
// empty. A later filter of the other kind is stored with a leading "-". An element without a type
// counts as exclusive.
struct FilterCase {
  const char* name;
  const char* elements;
  const char* session;  // extra session attributes
  bool inclusive;
  std::vector<std::string> expected;
};

class Filters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filters, BuildTheList) {
  const FilterCase& c = GetParam();
  // The extra attributes go inside the start tag, so they are known before the first filter
  // element is read.
  auto config = parse(std::string("<session id=\"1\" ") + c.session + ">" + c.elements + "</session>", 1);
  EXPECT_EQ(config->_filterConfig->isFilterInclusive(), c.inclusive);
  // The order is compared too: the first entry sets the kind, and "-" has a meaning only relative
  // to it.
  EXPECT_EQ(filters(*config), c.expected);
}

// In ExclusiveFirst, B makes the list exclusive, so the inclusive A and C become "-A" and "-C". In
// MissingNameOfEachKind the nameless exclusive filter is dropped, but the inclusive one turns into
// "-", which is not empty and stays. Filters are left out altogether when instrumentationType is 3
// and samplingNoFilters is exactly "true"; either condition alone keeps them.
INSTANTIATE_TEST_SUITE_P(
    Table, Filters,
    ::testing::Values(
        FilterCase{"InclusiveFirst",
                   "<filter type=\"inclusive\" name=\"A\"/><filter name=\"B\"/>"
                   "<filter type=\"inclusive\" name=\"C\"/>",
                   "", true, {"A", "-B", "C"}},
        FilterCase{"ExclusiveFirst",
                   "<filter type=\"exclusive\" name=\"B\"/><filter type=\"inclusive\" name=\"A\"/>"
                   "<filter type=\"inclusive\" name=\"C\"/>",
                   "", false, {"B", "-A", "-C"}},
        FilterCase{"WhiteSpaceTrimmed",
                   "<filter name=\" \tcom.acme. \"/><filter name=\"   \"/>", "", false,
                   {"com.acme."}},
        FilterCase{"MissingNameOfEachKind",
                   "<filter name=\"A\"/><filter/><filter type=\"inclusive\"/>", "", false,
                   {"A", "-"}},
        FilterCase{"EmptyNameLeavesTheKindOpen",
                   "<filter/><filter type=\"inclusive\" name=\"A\"/>", "", true, {"A"}},
        FilterCase{"SamplingWithoutFilters", "<filter name=\"A\"/>",
                   "instrumentationType=\"3\" samplingNoFilters=\"true\"", false, {}},
        FilterCase{"NoFiltersOnlyForSampling", "<filter name=\"A\"/>",
                   "instrumentationType=\"1\" samplingNoFilters=\"true\"", false, {"A"}},
        FilterCase{"NoFiltersOnlyWhenTrue", "<filter name=\"A\"/>",
                   "instrumentationType=\"3\" samplingNoFilters=\"yes\"", false, {"A"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// The elements are placed into a session with id 1. The flags are the indexes expected to be on,
// ascending, and an empty log means that nothing may be logged.
struct ProbeCase {
  const char* name;
  const char* elements;
  std::vector<int> flags;
  const char* log;  // expected log line, or empty
};

class Probes : public ::testing::TestWithParam<ProbeCase> {};

// A known probe name decides the index and its type attribute is ignored. For other names the
// absolute value of the type is the index, so -127 sets flag 127, and a missing or non-numeric
// type sets flag 0. The highest index is 127; 128 is refused with a log line and sets nothing.
TEST_P(Probes, SetTheirFlags) {
  const ProbeCase& c = GetParam();
  // Declared outside the lambda so that the configuration outlives the capture of standard error.
  std::unique_ptr<SessionConfig> config;
  std::string err = captureStderr(
      [&] { config = parse(std::string("<session id=\"1\">") + c.elements + "</session>", 1); });
  EXPECT_EQ(enabledProbes(*config), c.flags);
  std::vector<std::string> expectedLog;
  // Without an expected line the list stays empty, so an unexpected warning fails the case as
  // well.
  if (*c.log != '\0') expectedLog.push_back(c.log);
  EXPECT_EQ(logLines(err), expectedLog);
}

// The persistence probe sets one flag per provider, 14 to 17. Here a missing attribute means on,
// whereas a missing "enabled" means off. With hibernate4="false" flag 15 drops out and 14, 16 and
// 17 remain; a present value other than "true", even an empty one, also switches its provider off.
// In HugeTypeIsRefused the number is clamped to the smallest 64-bit value, whose absolute value
// 2^63 fits only an unsigned type.
INSTANTIATE_TEST_SUITE_P(
    Table, Probes,
    ::testing::Values(
        ProbeCase{"Jdbc", "<probe name=\"builtin.JdbcProbe\" enabled=\"true\"/>", {1}, ""},
        ProbeCase{"AllBuiltIns",
                  "<probe name=\"builtin.JdbcProbe\" enabled=\"true\"/>"
                  "<probe name=\"builtin.JmsProbe\" enabled=\"true\"/>"
                  "<probe name=\"builtin.JndiProbe\" enabled=\"true\"/>"
                  "<probe name=\"builtin.ServletProbe\" enabled=\"true\"/>"
                  "<probe name=\"builtin.ClassProbe\" enabled=\"true\"/>"
                  "<probe name=\"builtin.ThreadInterceptor\" enabled=\"true\"/>"
                  "<probe name=\"builtin.TriggerInterceptor\" enabled=\"true\"/>"
                  "<probe name=\"builtin.ExceptionalMethodInterceptor\" enabled=\"true\"/>"
                  "<probe name=\"builtin.TrackingInterceptor\" enabled=\"true\"/>"
                  "<probe name=\"builtin.FileProbe\" enabled=\"true\"/>"
                  "<probe name=\"builtin.SocketProbe\" enabled=\"true\"/>"
                  "<probe name=\"builtin.ProcessProbe\" enabled=\"true\"/>"
                  "<probe name=\"builtin.RmiProbe\" enabled=\"true\"/>"
                  "<probe name=\"builtin.WsProbe\" enabled=\"true\"/>",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 32, 33}, ""},
        ProbeCase{"OnlyExactlyTrueEnables",
                  "<probe name=\"builtin.JdbcProbe\" enabled=\"false\"/>"
                  "<probe name=\"builtin.JmsProbe\" enabled=\"True\"/>"
                  "<probe name=\"builtin.JndiProbe\"/>",
                  {}, ""},
        ProbeCase{"UnknownNameTakesTheType",
                  "<probe name=\"custom.Probe\" type=\"40\" enabled=\"true\"/>", {40}, ""},
        ProbeCase{"NegativeTypeTakesItsAbsoluteValue",
                  "<probe type=\"-127\" enabled=\"true\"/>", {127}, ""},
        ProbeCase{"KnownNameWinsOverType",
                  "<probe name=\"builtin.SocketProbe\" type=\"3\" enabled=\"true\"/>", {11}, ""},
        ProbeCase{"TypeZeroSetsFlagZero", "<probe name=\"x\" enabled=\"true\"/>", {0}, ""},
        ProbeCase{"NonNumericTypeIsZero", "<probe type=\"abc\" enabled=\"true\"/>", {0}, ""},
        ProbeCase{"TypeBeyondTheTable", "<probe name=\"x\" type=\"-200\" enabled=\"true\"/>", {},
                  "Could not set annotation 200. Please raise MAX_ANNOTATION_TYPES"},
        ProbeCase{"TypeJustBeyondTheTable", "<probe type=\"128\" enabled=\"true\"/>", {},
                  "Could not set annotation 128. Please raise MAX_ANNOTATION_TYPES"},
        ProbeCase{"HugeTypeIsRefused",
                  "<probe type=\"-99999999999999999999\" enabled=\"true\"/>", {},
                  "Could not set annotation 9223372036854775808. Please raise MAX_ANNOTATION_TYPES"},
        ProbeCase{"PersistenceProvidersDefaultOn",
                  "<probe name=\"builtin.PersistenceProbe\" enabled=\"true\"/>",
                  {14, 15, 16, 17}, ""},
        ProbeCase{"PersistenceProviderSwitchedOff",
                  "<probe name=\"builtin.PersistenceProbe\" enabled=\"true\" hibernate4=\"false\"/>",
                  {14, 16, 17}, ""},
        ProbeCase{"PersistenceProvidersOnlyTrueStaysOn",
                  "<probe name=\"builtin.PersistenceProbe\" enabled=\"true\" hibernate3=\"no\" "
                  "hibernate4=\"true\" eclipseLink23=\"\" openJpa21=\"true\"/>",
                  {15, 17}, ""}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// A method counts only inside a container, so the elements before and after the containers must
// vanish. The one at the end shows that the closing tag of a container ends its effect.
TEST(MethodSets, MethodsGoToTheirContainer) {
  const char* xml =
      "<session id=\"1\">"
      "<method className=\"x.Outside\" methodName=\"m\" signature=\"()V\"/>"
      "<methodInvocation>"
      "  <method className=\"a.Shop\" methodName=\"buy\" signature=\"(I)V\"/>"
      "</methodInvocation>"
      "<ignoredMethods>"
      "  <method className=\"b.Cache\" methodName=\"*\"/>"
      "</ignoredMethods>"
      "<customProbe>"
      "  <method className=\"c.Probe\" methodName=\"hit\" signature=\"()V\"/>"
      "</customProbe>"
      "<exceptionalMethods>"
      "  <method className=\"d.Slow\" methodName=\"work\" signature=\"()J\"/>"
      "  <method methodName=\"noClass\" signature=\"()V\"/>"
      "  <method className=\"d.Slow\" signature=\"()V\"/>"
      "  <method className=\"d.Slow\" methodName=\"noSignature\"/>"
      "</exceptionalMethods>"
      "<method className=\"x.After\" methodName=\"m\" signature=\"()V\"/>"
      "</session>";
  auto config = parse(xml, 1);
  // Methods of a customProbe element share the set of the methodInvocation element.
  EXPECT_EQ(methods(config->_invocationMethods),
            (std::vector<std::string>{"a.Shop buy (I)V", "c.Probe hit ()V"}));
  // The ignored method has no signature in the XML; it is stored with "*" in that place and is not
  // dropped.
  EXPECT_EQ(methods(config->_ignoredMethods), std::vector<std::string>{"b.Cache * *"});
  // Of four entries one remains. In this set an entry that lacks the class, the name or the
  // signature is left out, unlike the ignored method above.
  EXPECT_EQ(methods(config->_exceptionalMethods), std::vector<std::string>{"d.Slow work ()J"});
}

// When containers are nested, the kind decides and not the depth. The first method lies in
// ignoredMethods around exceptionalMethods and goes to the outer one; the second lies in
// exceptionalMethods around methodInvocation and goes to the inner one.
TEST(MethodSets, NestedContainersPreferInvocationThenIgnored) {
  const char* xml =
      "<session id=\"1\">"
      "<ignoredMethods><exceptionalMethods>"
      "  <method className=\"a.A\" methodName=\"ignored\" signature=\"()V\"/>"
      "</exceptionalMethods></ignoredMethods>"
      "<exceptionalMethods><methodInvocation>"
      "  <method className=\"a.A\" methodName=\"invoked\" signature=\"()V\"/>"
      "</methodInvocation></exceptionalMethods>"
      "</session>";
  auto config = parse(xml, 1);
  EXPECT_EQ(methods(config->_ignoredMethods), std::vector<std::string>{"a.A ignored ()V"});
  EXPECT_EQ(methods(config->_invocationMethods), std::vector<std::string>{"a.A invoked ()V"});
  // Both methods stood inside exceptionalMethods, so a size of 0 shows that each went to one set
  // and not to two.
  EXPECT_EQ(config->_exceptionalMethods.size(), 0);
}

// Dots and slashes compare as equal, so the second element is a duplicate of the first and has to
// be discarded.
TEST(MethodSets, ADuplicateKeepsTheFirstRecordAsKeyAndValue) {
  const char* xml =
      "<session id=\"1\"><ignoredMethods>"
      "  <method className=\"com.acme.Shop\" methodName=\"buy\" signature=\"(I)V\"/>"
      "  <method className=\"com/acme/Shop\" methodName=\"buy\" signature=\"(I)V\"/>"
      "</ignoredMethods></session>";
  auto config = parse(xml, 1);
  ASSERT_EQ(config->_ignoredMethods.size(), 1);
  HMIterator<SessionConfig::MethodKey, SessionConfig::MethodKey>* iterator =
      config->_ignoredMethods.getHMIterator();
  HMEntry<SessionConfig::MethodKey, SessionConfig::MethodKey>* entry = iterator->nextHMEntry();
  // The iterator can go at this point because the entry belongs to the set, not to the iterator.
  delete iterator;
  ASSERT_NE(entry, nullptr);
  // Key and value must be the same object. Had the duplicate replaced just the value, the entry
  // would refer to two records, and code that releases one per entry would miss the other.
  EXPECT_EQ(entry->getKey(), entry->getValue());
  EXPECT_STREQ(entry->getKey()->getClassName(), "com.acme.Shop");
}

TEST(SessionConfigCopy, CopiesSettingsFiltersAndMethodsButNoFileState) {
  auto original = parse(
      "<session id=\"1\" timeType=\"2\" exceptionalCap=\"8\">"
      "<filter type=\"inclusive\" name=\"com.acme.\"/><filter name=\"com.acme.internal.\"/>"
      "<probe name=\"builtin.FileProbe\" enabled=\"true\"/>"
      "<methodInvocation><method className=\"a.A\" methodName=\"m\" signature=\"()V\"/></methodInvocation>"
      "<ignoredMethods><method className=\"b.B\" methodName=\"*\"/></ignoredMethods>"
      "</session>",
      1);
  SessionConfig copy(*original);
  // Destroying the original before the checks means that strings or records shared with the copy
  // would now be read after their release.
  original.reset();  // the copy owns everything it holds
  EXPECT_EQ(copy.timeType, 2);
  EXPECT_EQ(copy.exceptionalCap, 8);
  EXPECT_TRUE(copy._sessionParsed);
  EXPECT_EQ(enabledProbes(copy), std::vector<int>{10});
  EXPECT_TRUE(copy._filterConfig->isFilterInclusive());
  // The stored form is copied as it is: the "-" was added when the XML was read and must not be
  // added a second time.
  EXPECT_EQ(filters(copy), (std::vector<std::string>{"com.acme.", "-com.acme.internal."}));
  EXPECT_EQ(methods(copy._invocationMethods), std::vector<std::string>{"a.A m ()V"});
  EXPECT_EQ(methods(copy._ignoredMethods), std::vector<std::string>{"b.B * *"});
  // A configuration removes its temporary file when it is destroyed. Without a file state the copy
  // cannot delete a file that the original still uses.
  EXPECT_EQ(copy._configFileState, nullptr);
}

// Spaces, tabs and newlines are cut at both ends, and whatever is empty afterwards is skipped, as
// is a null pointer. Five calls therefore leave two entries, in the order they were added.
TEST(FilterConfig, AddFilterTrimsAndDropsEmptyNames) {
  FilterConfig list;
  list.addFilter("  a.b.  ");
  list.addFilter("\t\n ");
  list.addFilter("");
  list.addFilter(nullptr);
  list.addFilter("c");
  ASSERT_EQ(list.getFilters().size(), 2u);
  EXPECT_STREQ(list.getFilters()[0], "a.b.");
  EXPECT_STREQ(list.getFilters()[1], "c");
}

}  // namespace
