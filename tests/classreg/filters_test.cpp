// Class filters, view filters and hard filters: the decision table, glob
// patterns checked against a plain recursive matcher, and the hard filters
// over the JDK's own class list.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "RegistryFixtures.h"
#include "shared/AgentSwitches.h"
#include "shared/ClassProfilingHelper.h"
#include "shared/LiveClassProfilingHelper.h"

namespace {

using classregtest::TestRegistry;
using classregtest::TestSession;

// Returns true if the name is filtered out. The separator selects the dotted or slash form for the
// package check, and 0 turns that check off.
bool filtered(const std::vector<std::string>& list, bool inclusive, const char* name,
              char separator = '.', bool glob = false) {
  // An installed list is never a null array, also when it is empty.
  std::vector<char*> texts(1, nullptr);
  // The texts are borrowed from list and not copied, which is enough because they are used during
  // this call alone.
  for (const std::string& f : list) texts.push_back(const_cast<char*>(f.c_str()));
  // Skipping the leading null entry gives a non-null array pointer with a count of 0 for an empty
  // list. A null array would be answered with false without regard to inclusive.
  return ClassProfilingHelper::isFilteredClassName(name, texts.data() + 1,
                                                   static_cast<int>(texts.size()) - 1,
                                                   separator, inclusive, glob);
}

// Expected is true for a name that is filtered out, not for one that matches a filter. In an
// inclusive list a match without a minus gives false.
struct FilterCase {
  std::vector<std::string> filters;
  bool inclusive;
  const char* name;
  bool expected;
};

// If no filter matches, an exclusive list lets the name pass and an inclusive one filters it, and
// a first entry that starts with a minus reverses this. For com.acme.X, "com." filters it,
// "-com.acme." frees it, and "com.acme.impl." doesn't match, so it passes.
TEST(ClassFilters, DecisionTable) {
  const FilterCase cases[] = {
      {{"java.", "-java.util."}, false, "java.lang.String", true},
      {{"java.", "-java.util."}, false, "java.util.List", false},
      {{"java.", "-java.util."}, false, "com.acme.A", false},
      {{"-com.acme."}, false, "com.acme.A", false},
      {{"-com.acme."}, false, "org.x.B", true},
      {{"com.acme."}, true, "com.acme.A", false},
      {{"com.acme."}, true, "org.x.B", true},
      {{"-com.acme.internal."}, true, "com.acme.internal.Impl", true},
      {{"-com.acme.internal."}, true, "com.acme.Api", false},
      {{}, true, "com.acme.A", true},
      {{}, false, "com.acme.A", false},
      // The last matching filter decides.
      {{"com.", "-com.acme.", "com.acme.impl."}, false, "com.acme.impl.X", true},
      {{"com.", "-com.acme.", "com.acme.impl."}, false, "com.acme.X", false},
      // Empty and lone "-" filters are skipped; a lone "-" first still flips the default.
      {{"", "com."}, false, "org.A", false},
      {{"-", "com."}, false, "org.A", true},
      // With the package check: no package, proxies and InvocationEvent pass.
      {{"Shop"}, false, "Shop", false},
      {{"com."}, false, "com.sun.proxy.$Proxy12", false},
      {{"com."}, false, "com.sun.proxyish.$Proxy12", true},
      {{"java."}, false, "java.awt.event.InvocationEvent", false},
      {{"java."}, false, "java.awt.event.InvocationEventX", true},
      {{}, true, "Shop", false},
  };
  for (const FilterCase& c : cases) {
    EXPECT_EQ(filtered(c.filters, c.inclusive, c.name), c.expected)
        << c.name << " inclusive " << c.inclusive << " first filter "
        << (c.filters.empty() ? "none" : c.filters[0]);
  }
}

// Without the check, names without a package and proxies are filtered like other names.
// InvocationEvent still passes in both spellings, so that exception doesn't depend on the
// separator.
TEST(ClassFilters, WithoutPackageCheckPrefixesMatchAnyName) {
  EXPECT_TRUE(filtered({"Shop"}, false, "Shop", 0));
  EXPECT_TRUE(filtered({"com."}, false, "com.sun.proxy.$Proxy12", 0));
  EXPECT_FALSE(filtered({"java."}, false, "java.awt.event.InvocationEvent", 0));
  EXPECT_FALSE(filtered({"java/"}, false, "java/awt/event/InvocationEvent", 0));
  // A null array filters nothing, even with an inclusive list and a count of 3.
  EXPECT_FALSE(ClassProfilingHelper::isFilteredClassName("a.B", nullptr, 3, '.', true, false));
}

// The proxy exception must work in slash form too, or $Proxy3 would be caught by the "com/"
// prefix.
TEST(ClassFilters, SlashFormUsesSlashSeparator) {
  EXPECT_TRUE(filtered({"com/acme/"}, false, "com/acme/Shop", '/'));
  EXPECT_FALSE(filtered({"com/acme/"}, false, "Shop", '/'));
  EXPECT_FALSE(filtered({"com/"}, false, "com/sun/proxy/$Proxy3", '/'));
}

// No list and an empty list differ: before the first install nothing is filtered here, but an
// empty inclusive list filters com.acme.A.
TEST(ClassFilters, RegistryAppliesUserFiltersOnlyOnceSet) {
  TestSession session;
  TestRegistry* registry = new TestRegistry(&session);
  session.setClassPart(registry);
  EXPECT_FALSE(registry->isFilteredClassName("com.acme.A", true));
  registry->installFilterList({}, true);
  EXPECT_TRUE(registry->isFilteredClassName("com.acme.A", true));
  EXPECT_TRUE(registry->isFilteredClassNameSlash("com/acme/A", true));
  registry->installFilterList({"com.acme."}, false);
  EXPECT_TRUE(registry->isFilteredClassName("com.acme.A", true));
  EXPECT_TRUE(registry->isFilteredClassNameSlash("com/acme/A", true));
  // The separator at the end of the filter keeps the prefix from reaching into a package whose
  // name merely starts the same.
  EXPECT_FALSE(registry->isFilteredClassNameSlash("com/acmeX/A", true));
  EXPECT_FALSE(registry->isFilteredClassName("java.lang.Thread", true));
  // No user filter matches java.lang.Thread, and the name passed a line earlier. With collection
  // method 1 it is filtered in both spellings.
  session.setCollectionMethod(1);
  EXPECT_TRUE(registry->isFilteredClassName("java.lang.Thread", true));
  EXPECT_TRUE(registry->isFilteredClassNameSlash("java/lang/Thread", true));
}

// A glob pattern has to cover the whole name, so "*Test" doesn't accept FooTests, and "?" stands
// for exactly one character, so "A?C" doesn't accept AC. The separator is 0, so names without a
// package are judged by the patterns as well.
TEST(ViewFilters, InclusiveGlobPatterns) {
  const char* const star = "*Test";
  EXPECT_FALSE(filtered({"com.acme.*"}, true, "com.acme.A", 0, true));
  EXPECT_TRUE(filtered({"com.acme.*"}, true, "org.x.B", 0, true));
  EXPECT_FALSE(filtered({star, "-Abstract*Test"}, true, "FooTest", 0, true));
  EXPECT_TRUE(filtered({star, "-Abstract*Test"}, true, "AbstractFooTest", 0, true));
  EXPECT_TRUE(filtered({star}, true, "FooTests", 0, true));
  EXPECT_FALSE(filtered({"A?C"}, true, "ABC", 0, true));
  EXPECT_TRUE(filtered({"A?C"}, true, "AC", 0, true));
  // Glob filters see java.awt.event.InvocationEvent like any other name.
  EXPECT_TRUE(filtered({"com.*"}, true, "java.awt.event.InvocationEvent", 0, true));
}

// The matcher as first described: at a "*" the rest of the pattern is tried
// against every suffix of the name.
bool referenceMatch(const char* pattern, const char* name) {
  // An empty pattern matches nothing but an empty name, which is what forces the pattern to cover
  // the name to its end.
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    // The loop also tries the empty rest, so a star can stand for the entire name. It stops after
    // that one and doesn't step past the terminator.
    for (const char* rest = name;; ++rest) {
      if (referenceMatch(pattern + 1, rest)) return true;
      if (*rest == '\0') return false;
    }
  }
  // The star has been dealt with above, so whatever is left of the pattern needs a character that
  // the name no longer has.
  if (*name == '\0') return false;
  return (*pattern == '?' || *pattern == *name) && referenceMatch(pattern + 1, name + 1);
}

TEST(ViewFilters, GlobAgreesWithTheRecursiveMatcherOnRandomPatterns) {
  // The fixed seed gives the same sequence on each run, so a reported mismatch can be repeated.
  std::mt19937 random(20240601);
  const char patternChars[] = "ab.*?";
  const char nameChars[] = "ab.";
  int matches = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string pattern;
    std::string name;
    // Patterns have 0 to 8 characters and names 0 to 10, so empty ones occur on both sides. The
    // remainder 5 leaves out the terminator of patternChars, and the small alphabet makes matches
    // frequent.
    for (int n = static_cast<int>(random() % 9); n > 0; --n) pattern += patternChars[random() % 5];
    for (int n = static_cast<int>(random() % 11); n > 0; --n) name += nameChars[random() % 3];
    const bool expected = referenceMatch(pattern.c_str(), name.c_str());
    ASSERT_EQ(ClassProfilingHelper::matches(pattern.c_str(), name.c_str(), true), expected)
        << "pattern \"" << pattern << "\" name \"" << name << "\"";
    if (expected) ++matches;
  }
  EXPECT_GT(matches, 2000);  // both outcomes were exercised
}

// The final b doesn't occur in the name, so a matcher that tries all placements of the stars would
// not finish in reasonable time. There is no time limit here: such a matcher would show as a test
// that hangs.
TEST(ViewFilters, ManyStarsDoNotBacktrackExponentially) {
  const std::string name(4000, 'a');
  EXPECT_FALSE(ClassProfilingHelper::matches("*a*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str(), true));
  EXPECT_TRUE(ClassProfilingHelper::matches("*a*a*a*a*a*a*a*a*a*a*a*a*", name.c_str(), true));
}

// In prefix mode a star is an ordinary character. An empty prefix matches everything at this
// level, so it is isFilteredClassName that skips empty filters, as the decision table shows.
TEST(ViewFilters, WithoutGlobAFilterIsAPrefix) {
  EXPECT_TRUE(ClassProfilingHelper::matches("com.", "com.acme.A", false));
  EXPECT_FALSE(ClassProfilingHelper::matches("com.*", "com.acme.A", false));
  EXPECT_TRUE(ClassProfilingHelper::matches("", "x", false));
}

// What counts is that the part after the last dot starts with "$Proxy", with or without a package.
// A null name is accepted and is no proxy.
TEST(ClassNames, ProxyNames) {
  EXPECT_TRUE(ClassProfilingHelper::isProxyName("$Proxy12"));
  EXPECT_TRUE(ClassProfilingHelper::isProxyName("com.sun.proxy.$Proxy3"));
  EXPECT_FALSE(ClassProfilingHelper::isProxyName("com.sun.proxy.Proxy3"));
  EXPECT_FALSE(ClassProfilingHelper::isProxyName(nullptr));
}

// Compares at most the given number of characters and treats dot and slash as equal. With 10 the
// comparison covers just "java.lang." and ignores the X. With 100 both names must end together, so
// java/lan differs from java.lang. A limit of 0 or less compares nothing and gives true.
TEST(ClassNames, EqualityWithDotsAndSlashes) {
  using H = LiveClassProfilingHelper;
  EXPECT_TRUE(H::isEqualClassName("java.lang.X", "java/lang/", 10));
  EXPECT_TRUE(H::isEqualClassName("java/lang", "java.lang", 100));
  EXPECT_FALSE(H::isEqualClassName("java/lan", "java.lang", 100));
  EXPECT_FALSE(H::isEqualClassName("javax", "java/", 5));
  EXPECT_TRUE(H::isEqualClassName("abc", "xyz", 0));
  EXPECT_TRUE(H::isEqualClassName("abc", "xyz", -3));
}

// Names under sun. are exceptions apart from a few such as the applet viewer, which has to match
// in full: AppletViewerX is an exception again. The prefix ends at the separator, so sunrise.A is
// not caught.
TEST(ClassNames, MainClassExceptions) {
  using H = LiveClassProfilingHelper;
  const std::pair<const char*, bool> rows[] = {
      {"sun/plugin/JavaRunTime", false}, {"sun.plugin.JavaRunTime", false},
      {"com/tc/net/NIOWorkarounds", true}, {"com.tc.net.NIOWorkarounds", true},
      {"com.sun.corba.se.impl.util.JDKBridge", true}, {"org/apache/xerces/impl/Constants", true},
      {"sun/misc/Foo", true}, {"sun.nio.ch.Net", true}, {"sun/applet/AppletViewer", false},
      {"sun.rmi.server.ActivationGroupInit", false}, {"sun.applet.AppletViewerX", true},
      {"sunrise.A", false}, {"com.acme.Main", false}};
  for (const auto& row : rows) EXPECT_EQ(H::isMainClassException(row.first), row.second) << row.first;
}

// Restores the switches the hard filters read.
class HardFilters : public ::testing::Test {
 protected:
  // The switches are globals that outlive a test. Resetting them here also covers a test that a
  // failed ASSERT ends early.
  void TearDown() override {
    g_attach = false;
    g_sharing = false;
    g_instrumentJre = false;
  }
};

// The java. packages are hard filtered except InvocationEvent and its inner classes, and of
// com.kelmorant just some packages are.
TEST_F(HardFilters, Table) {
  using H = LiveClassProfilingHelper;
  const std::pair<const char*, bool> rows[] = {
      {"com.kelmorant.agent.Agent", true}, {"com/kelmorant/api/X", true},
      {"com.kelmorant.core.comm.Y", true}, {"com.kelmorant.other.Z", false},
      {"java.lang.Thread", true}, {"java/util/List", true},
      {"java.awt.event.InvocationEvent", false}, {"java.awt.event.InvocationEvent$1", false},
      {"sun.misc.Unsafe", true}, {"sun/reflect/Foo", true}, {"apple.laf.X", true},
      {"sun.applet.AppletViewer", false}, {"javax.swing.JFrame", false},
      {"com.sun.Foo", false}, {"org.w3c.dom.Node", false}, {"com.acme.Shop", false}};
  for (const auto& row : rows) EXPECT_EQ(H::isHardFilteredClass(row.first), row.second) << row.first;
  // This switch opens the java. classes to profiling but leaves the sun. classes filtered.
  g_instrumentJre = true;
  EXPECT_FALSE(H::isHardFilteredClass("java.lang.Thread"));
  EXPECT_TRUE(H::isHardFilteredClass("sun.misc.Unsafe"));
}

// In this mode InvocationEvent and AppletViewer lose their exemption, while the com.sun proxies
// keep theirs.
TEST_F(HardFilters, AttachedWithClassSharingFiltersMorePlatformClasses) {
  using H = LiveClassProfilingHelper;
  g_attach = true;
  g_sharing = true;
  const std::pair<const char*, bool> rows[] = {
      {"java.awt.event.InvocationEvent", true}, {"javax.swing.JFrame", true},
      {"sun.applet.AppletViewer", true}, {"com.sun.Foo", true},
      {"com.sun.proxy.$Proxy7", false}, {"org.w3c.dom.Node", true}, {"org/xml/sax/Parser", true},
      {"org.apache.X", false}, {"com.acme.Shop", false}};
  for (const auto& row : rows) EXPECT_EQ(H::isHardFilteredClass(row.first), row.second) << row.first;
  // Attaching alone isn't enough: without class sharing JFrame passes again.
  g_sharing = false;
  EXPECT_FALSE(H::isHardFilteredClass("javax.swing.JFrame"));
}

// The class names of the JDK's runtime image, in slash form.
std::vector<std::string> jdkClassNames() {
  // An indented line such as "  java/lang/Object.class" becomes java/lang/Object. If the tool
  // can't be started or prints nothing, the list is empty and the size check in the caller fails.
  std::vector<std::string> names;
  const std::string command =
      std::string(KELMORANT_JIMAGE) + " -J-XX:-UsePerfData list " + KELMORANT_JDK_HOME + "/lib/modules";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  const std::string suffix = ".class";
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string entry(line);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    const size_t start = entry.find_first_not_of(' ');
    if (start == std::string::npos || start == 0) continue;  // module headers and blank lines
    entry = entry.substr(start);
    // The size is tested first, since the subtraction would wrap around for an entry shorter than
    // the suffix.
    if (entry.size() <= suffix.size() || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    entry.resize(entry.size() - suffix.size());
    if (entry == "module-info") continue;
    names.push_back(entry);
  }
  pclose(pipe);
  return names;
}

// With start position 0 rfind can match just at the beginning, so the rest of the string isn't
// searched.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string dotted(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '.';
  }
  return s;
}

TEST_F(HardFilters, OverTheJdkClassList) {
  using H = LiveClassProfilingHelper;
  const std::vector<std::string> names = jdkClassNames();
  // Guards against a list that is empty or cut short, for which the loops below would pass without
  // testing much.
  ASSERT_GT(names.size(), 20000u);
  int java = 0, sun = 0, other = 0;
  for (const std::string& name : names) {
    const bool hard = H::isHardFilteredClass(name.c_str());
    // The dotted and the slash form of a name must get the same answer.
    ASSERT_EQ(H::isHardFilteredClass(dotted(name).c_str()), hard) << name;
    if (startsWith(name, "java/")) {
      ++java;
      ASSERT_EQ(hard, !startsWith(name, "java/awt/event/InvocationEvent")) << name;
    } else if (startsWith(name, "sun/")) {
      ++sun;
      ASSERT_TRUE(hard) << name;  // a main-class exception if nothing else
    } else if (startsWith(name, "jdk/") || startsWith(name, "javax/") || startsWith(name, "com/sun/") ||
               startsWith(name, "org/")) {
      ++other;
      ASSERT_FALSE(hard) << name;
    }
  }
  // These counts show that each branch of the loop was reached often enough to mean something.
  EXPECT_GT(java, 3000);
  EXPECT_GT(sun, 1000);
  EXPECT_GT(other, 5000);

  g_instrumentJre = true;
  for (const std::string& name : names) {
    if (startsWith(name, "java/")) {
      ASSERT_FALSE(H::isHardFilteredClass(name.c_str())) << name;
    }
  }
  // Has to be reset before the next pass, which expects the java/ classes to be filtered again.
  g_instrumentJre = false;

  g_attach = true;
  g_sharing = true;
  for (const std::string& name : names) {
    const bool hard = H::isHardFilteredClass(name.c_str());
    if (startsWith(name, "javax/") || startsWith(name, "sun/") || startsWith(name, "java/") ||
        startsWith(name, "org/w3c/dom/") || startsWith(name, "org/xml/sax/")) {
      ASSERT_TRUE(hard) << name;
    } else if (startsWith(name, "com/sun/")) {
      // The proxies are the one part of com/sun/ that stays open in this mode, and the jdk/
      // classes are not affected by it.
      ASSERT_EQ(hard, !startsWith(name, "com/sun/proxy/$Proxy")) << name;
    } else if (startsWith(name, "jdk/")) {
      ASSERT_FALSE(hard) << name;
    }
  }
}

}  // namespace
