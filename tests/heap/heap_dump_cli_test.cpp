// kelmorant-cli's heap-dump commands against build/bin/simvm running the
// alloc workload, which takes two dumps through the Java controller once it
// has settled: the saved dump agrees with what the VM listed of its own
// heap, reads back offline, and a dump file cut on disk is refused for its
// checksum.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "simvm/ChildProcess.h"

namespace {

using Counts = std::map<std::string, int>;

// The rows of one heading of the summary: "  NAME  COUNT  BYTES".
Counts summaryRows(const std::string& out, const std::string& heading) {
  // Each row ends up under its first word with the number that follows it; the byte column is left
  // unread. A name that appeared twice would keep its last count, since the assignment replaces
  // rather than adds.
  Counts rows;
  // Callers pass the heading with its newline, so the stream starts at the first row beneath it
  // and not at the rest of the heading's line.
  std::istringstream in(out.substr(out.find(heading) + heading.size()));
  // The section has no closing mark of its own: the first line without the two-space indent, or
  // the end of the text, ends it.
  for (std::string line; std::getline(in, line) && line.rfind("  ", 0) == 0;) {
    std::istringstream words(line);
    std::string name;
    int count = 0;
    words >> name >> count;
    rows[name] = count;
  }
  return rows;
}

// The last dump of the VM's listing: instances per class, arrays per type.
void lastListing(const std::string& path, Counts* instances, Counts* arrays, int* roots) {
  std::ifstream in(path);
  // Lines gather in block and move to last only when an "end" line closes them, so text after the
  // final "end" is ignored and earlier dumps are overwritten.
  std::vector<std::string> block, last;
  for (std::string line; std::getline(in, line);) {
    if (line == "end") {
      last = block;
      block.clear();
    } else {
      block.push_back(line);
    }
  }
  // The keys are the JVM's codes for primitive array element types, the ones the newarray
  // instruction takes. A code outside 4 to 11 makes at() throw, which fails the test instead of
  // dropping the array from the count.
  const std::map<int, std::string> types = {{4, "boolean[]"}, {5, "char[]"},  {6, "float[]"}, {7, "double[]"},
                                            {8, "byte[]"},    {9, "short[]"}, {10, "int[]"},  {11, "long[]"}};
  for (const std::string& line : last) {
    std::istringstream words(line);
    std::string kind, id, name;
    words >> kind >> id >> name;
    if (kind == "instance") {
      // The listing separates packages with slashes and the summary with dots: java/lang/String
      // has to become java.lang.String before the two maps can be equal.
      for (char& c : name) c = c == '/' ? '.' : c;
      (*instances)[name == "-" ? "(unknown class)" : name]++;
    } else if (kind == "object-array") {
      (*arrays)["Object[]"]++;
    } else if (kind == "primitive-array") {
      (*arrays)[types.at(std::stoi(name))]++;
    } else if (kind == "root") {
      // All three results are added to and never reset here, so the caller passes empty maps and a
      // zero.
      ++*roots;
    }
  }
}

// Paths of the files whose names start with "kmh" in TMPDIR, or in /tmp when that is unset or
// empty. A directory that cannot be opened gives an empty list. readdir promises no order, so the
// tests insist on exactly one file before they use files[0].
std::vector<std::string> dumpFiles() {
  std::vector<std::string> names;
  const char* tmp = getenv("TMPDIR");
  const std::string dir = tmp != nullptr && *tmp ? tmp : "/tmp";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "kmh", 3) == 0) names.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return names;
}

// Runs in three stages on one VM: the dump left by the trigger is cut and must be refused, a new
// dump is fetched and its summary compared with the VM's listing, and the saved file is summarised
// again without a port. The cut has to come before the fetch, while the trigger's file is still
// the one to be transferred.
TEST(HeapDumpCommandLine, TheSavedDumpAgreesWithTheVmsListingAndACutFileIsRefused) {
  const std::string dir = agentcoretest::makeTempDir("heapdumpcli");
  ASSERT_FALSE(dir.empty());
  const std::string config = dir + "/config.xml", listing = dir + "/listing", saved = dir + "/dump.kmh";
  FILE* file = fopen(config.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\"/></config>", file);
  fclose(file);
  const int port = agentcoretest::freePort();
  simvm::ChildProcess vm;
  ASSERT_TRUE(vm.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options", "port=" + std::to_string(port),
                        "--workload", "alloc", "--alloc-objects", "400", "--seconds", "60", "--trigger-heap-dump",
                        "--dump-listing", listing}));
  const std::string cliPort = std::to_string(port);
  simvm::ChildProcess setup;
  ASSERT_TRUE(setup.start({KELMORANT_CLI_PATH, "--port", cliPort, "--retry", "20", "set-parameters", config,
                           "record-alloc", "on", "sleep", "1"}));
  ASSERT_EQ(setup.wait(60000), 0) << setup.output();
  // Level 2 is the later of the two triggered dumps; looking in the directory before this line
  // appears could find no file or the wrong one.
  ASSERT_TRUE(vm.waitForOutput("heap dump triggered at level 2", 60000)) << vm.output();

  // Cut the dump the trigger left: the checksum must refuse it.
  std::vector<std::string> files = dumpFiles();
  ASSERT_EQ(files.size(), 1u) << vm.output();
  struct stat st;
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  // Only the last 8 bytes go, so the beginning of the file is still intact and the damage shows in
  // the checksum over the whole.
  ASSERT_EQ(truncate(files[0].c_str(), st.st_size - 8), 0);
  simvm::ChildProcess cut;
  // With --existing the command asks for the dump already there; the later fetch leaves the option
  // out and so gets a new one.
  ASSERT_TRUE(cut.start({KELMORANT_CLI_PATH, "--port", cliPort, "heap-dump", saved, "--existing"}));
  EXPECT_NE(cut.wait(60000), 0);
  EXPECT_NE(cut.output().find("checksum mismatch"), std::string::npos) << cut.output();

  // A new dump at level 2, saved and summarised, then read back offline.
  simvm::ChildProcess fetch;
  ASSERT_TRUE(fetch.start({KELMORANT_CLI_PATH, "--port", cliPort, "heap-dump", saved, "--primitive",
                           "--options", "1,0,1"}));
  ASSERT_EQ(fetch.wait(60000), 0) << fetch.output();
  const std::string out = fetch.output();
  EXPECT_NE(out.find("heap dump: level 2"), std::string::npos) << out;
  Counts instances, arrays;
  int roots = 0;
  // Read only after the fetch has exited, so that the listing's last block is the one for the dump
  // just saved and not one of the trigger's.
  lastListing(listing, &instances, &arrays, &roots);
  // Two empty maps would compare equal, so the comparison below needs instances to be present.
  EXPECT_FALSE(instances.empty());
  EXPECT_EQ(summaryRows(out, "instances (count, bytes):\n"), instances) << out;
  EXPECT_EQ(summaryRows(out, "arrays (count, bytes):\n"), arrays) << out;
  int rootRows = 0;
  std::istringstream rootLines(out.substr(out.find("roots (kind, thread, count):\n")));
  for (std::string line; std::getline(rootLines, line);) {
    // The stream starts at the heading itself, which is not indented, so such lines are skipped
    // instead of ending the loop as they do in summaryRows. Every indented line from here to the
    // end of the output is therefore counted as a root row.
    if (line.rfind("  ", 0) != 0) continue;
    // The count is whatever follows the last space, however many words come before it: a row
    // ending in "7  12" adds 12.
    rootRows += std::stoi(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(rootRows, roots) << out;

  simvm::ChildProcess offline;
  ASSERT_TRUE(offline.start({KELMORANT_CLI_PATH, "heap-dump-summary", saved}));
  ASSERT_EQ(offline.wait(60000), 0) << offline.output();
  // The fetch may print other lines before its summary, so the comparison starts at the summary's
  // first line.
  EXPECT_EQ(offline.output(), out.substr(out.find("heap dump: level")));
  vm.signal(SIGINT);
  vm.wait(60000);
  // The saved dump has a companion file with the suffix .classes. It must go too, because rmdir
  // removes only an empty directory.
  for (const std::string& f : {config, listing, saved, saved + ".classes"}) std::remove(f.c_str());
  rmdir(dir.c_str());
}

// The first "all  BYTES bytes  COUNT objects" line after `from`: the root of a heap-walker tree.
long rootObjects(const std::string& out, size_t from) {
  // A missing root line gives -1, which cannot be mistaken for a tree that holds 0 objects.
  const size_t at = out.find("all  ", from);
  if (at == std::string::npos) return -1;
  // Skips the five characters of "all  ". From "all  640 bytes  20 objects" the reads then take
  // 640, the word "bytes" and 20, and 20 is returned.
  std::istringstream words(out.substr(at + 5));
  long bytes = 0, objects = 0;
  std::string unit;
  words >> bytes >> unit >> objects;
  return objects;
}

// Uses the dump's own summary as the reference for the heap-walker views: the full tree's root
// must count all instances and arrays, and the int[] tree's root just that row. Names and counts
// read from the printed tree and hot spots are then fed back to heap-walker-select, which must
// arrive at the same totals.
TEST(HeapDumpCommandLine, TheHeapWalkerViewsCoverTheSavedDumpsObjects) {
  const std::string dir = agentcoretest::makeTempDir("heapwalkercli");
  ASSERT_FALSE(dir.empty());
  const std::string config = dir + "/config.xml", saved = dir + "/dump.kmh";
  FILE* file = fopen(config.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\"/></config>", file);
  fclose(file);
  const int port = agentcoretest::freePort();
  simvm::ChildProcess vm;
  ASSERT_TRUE(vm.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options", "port=" + std::to_string(port),
                        "--workload", "alloc", "--alloc-objects", "400", "--seconds", "60"}));
  const std::string cliPort = std::to_string(port);
  simvm::ChildProcess run;
  // One run executes the commands in this order, and the searches below rely on it: summary first,
  // then the full tree, the int[] tree and the hot spots.
  ASSERT_TRUE(run.start({KELMORANT_CLI_PATH, "--port", cliPort, "--retry", "20", "set-parameters", config,
                         "record-alloc", "on", "sleep", "2", "heap-dump", saved, "heap-walker-tree", saved,
                         "heap-walker-tree", saved, "--class", "int[]", "--level", "1", "heap-walker-hotspots", saved,
                         "--backtraces"}));
  ASSERT_EQ(run.wait(60000), 0) << run.output();
  const std::string out = run.output();
  Counts instances = summaryRows(out, "instances (count, bytes):\n"), arrays = summaryRows(out, "arrays (count, bytes):\n");
  long all = 0;
  for (const auto& row : instances) all += row.second;
  for (const auto& row : arrays) all += row.second;
  ASSERT_GT(all, 0) << out;
  const size_t tree = out.find("all  ");
  EXPECT_EQ(rootObjects(out, 0), all) << out;
  // Searching from one past the first root line finds the second tree's root. A dump without int[]
  // has no such row, and its tree must then count 0.
  EXPECT_EQ(rootObjects(out, tree + 1), arrays.count("int[]") ? arrays["int[]"] : 0) << out;
  EXPECT_NE(out.find("total  "), std::string::npos) << out;
  EXPECT_EQ(out.find("total  0 bytes"), std::string::npos) << out;

  // The first site of the tree, with its descendants, covers the objects the tree counts in it.
  std::istringstream line(out.substr(tree + 1).substr(out.substr(tree + 1).find('\n') + 1));
  // The stream begins on the line after the root, the root's first child. Reading by words drops
  // its indent: "  S  640 bytes  20 objects" gives site S and objects 20.
  std::string site, bytes, unit;
  long objects = 0;
  line >> site >> bytes >> unit >> objects;
  ASSERT_GT(objects, 0) << out;
  simvm::ChildProcess select;
  ASSERT_TRUE(select.start({KELMORANT_CLI_PATH, "--port", cliPort, "heap-walker-select", saved, "--path", site,
                            "--descendants"}));
  ASSERT_EQ(select.wait(60000), 0) << select.output();
  // The words around the number make the match exact: an expected 12 is found neither in "total
  // 112 objects" nor in "total  120 objects".
  EXPECT_NE(select.output().find("total  " + std::to_string(objects) + " objects"), std::string::npos)
      << site << "\n" << select.output();

  // The top hot spot, whole, covers the objects heap-walker-hotspots counts in
  // it; a hot spot along a caller its backtraces name, the objects that
  // caller's line counts (callers print indented under their hot spot).
  simvm::ChildProcess hot;
  ASSERT_TRUE(hot.start({KELMORANT_CLI_PATH, "--port", cliPort, "heap-walker-hotspots", saved, "--backtraces"}));
  ASSERT_EQ(hot.wait(60000), 0) << hot.output();
  // Splits a printed line at the first double space, so a name may contain single spaces: "  a.B.c
  // 640 bytes  20 objects" gives a.B.c and 20. If no number follows the name, the count stays -1.
  const auto nameAndObjects = [](const std::string& text, std::string* name) {
    const std::string trimmed = text.substr(text.find_first_not_of(' '));
    *name = trimmed.substr(0, trimmed.find("  "));
    std::istringstream rest(trimmed.substr(name->size()));
    long bytesCount = 0, count = -1;
    std::string word;
    rest >> bytesCount >> word >> count;
    return count;
  };
  std::istringstream hotLines(hot.output());
  std::string top, spot, caller, current;
  long topObjects = -1, callerObjects = -1;
  // The hot spots end at the total line, which must not be taken for one more hot spot.
  for (std::string text; std::getline(hotLines, text) && text.rfind("total  ", 0) != 0;) {
    std::string name;
    const long count = nameAndObjects(text, &name);
    // A line without indent is a hot spot. It is remembered as the owner of the indented lines
    // that follow, and the first one is also the top.
    if (text[0] != ' ') {
      current = name;
      if (top.empty()) {
        top = name;
        topObjects = count;
      }
    } else if (caller.empty() && text.rfind("    ", 0) != 0 && name.rfind("0x", 0) != 0) {
      // A caller with a method of its own.
      spot = current;
      // Taken once, from the first direct caller, indented by two spaces and not four, whose name
      // does not start with 0x. Its hot spot is kept with it, since this need not be the top one.
      caller = name;
      callerObjects = count;
    }
  }
  ASSERT_GT(topObjects, 0) << hot.output();
  // Still -1 if no caller qualified, so the test stops here and never selects with an empty path.
  ASSERT_GT(callerObjects, 0) << hot.output();
  // The second entry expects the caller's count, not its hot spot's, because --path narrows the
  // selection to that caller.
  const struct {
    std::vector<std::string> options;
    long objects;
  } hotspotSelections[] = {{{"--hotspot", top}, topObjects}, {{"--hotspot", spot, "--path", caller}, callerObjects}};
  for (const auto& c : hotspotSelections) {
    std::vector<std::string> command{KELMORANT_CLI_PATH, "--port", cliPort, "heap-walker-select", saved};
    command.insert(command.end(), c.options.begin(), c.options.end());
    simvm::ChildProcess selected;
    ASSERT_TRUE(selected.start(command));
    ASSERT_EQ(selected.wait(60000), 0) << selected.output();
    EXPECT_NE(selected.output().find("total  " + std::to_string(c.objects) + " objects"), std::string::npos)
        << c.options[1] << "\n" << hot.output() << selected.output();
  }
  vm.signal(SIGINT);
  vm.wait(60000);
  for (const std::string& f : {config, saved, saved + ".classes"}) std::remove(f.c_str());
  rmdir(dir.c_str());
}

// The whole file, read in binary mode. A file that cannot be opened gives an empty string, the
// same as an empty file, so a caller that compares contents must first check that one side is not
// empty.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A snapshot saved while the controller's dump is new carries it in its heap
// dump section; served by `simvm --load-snapshot FILE --heap-dump F` (the
// loader's mask then takes that section too), the loader writes it to F.
TEST(HeapDumpCommandLine, AServedSnapshotWritesItsHeapDumpToTheFileTheHostNames) {
  const std::string dir = agentcoretest::makeTempDir("heapdumpserved");
  ASSERT_FALSE(dir.empty());
  const std::string config = dir + "/config.xml", snapshot = dir + "/alloc.kms", out = dir + "/served.kmh";
  FILE* file = fopen(config.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("<config><session id=\"7\" instrumentationType=\"2\" timeType=\"1\"/></config>", file);
  fclose(file);
  const int port = agentcoretest::freePort();
  simvm::ChildProcess vm;
  ASSERT_TRUE(vm.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--options", "port=" + std::to_string(port),
                        "--workload", "alloc", "--alloc-objects", "400", "--seconds", "60", "--trigger-heap-dump"}));
  const std::string cliPort = std::to_string(port);
  simvm::ChildProcess setup;
  ASSERT_TRUE(setup.start({KELMORANT_CLI_PATH, "--port", cliPort, "--retry", "20", "set-parameters", config,
                           "record-alloc", "on", "sleep", "1"}));
  ASSERT_EQ(setup.wait(60000), 0) << setup.output();
  ASSERT_TRUE(vm.waitForOutput("heap dump triggered at level 2", 60000)) << vm.output();
  std::vector<std::string> files = dumpFiles();
  ASSERT_EQ(files.size(), 1u) << vm.output();
  // Held in memory from here on, so the comparison at the end does not depend on the file
  // outliving the VM.
  const std::string dump = fileBytes(files[0]);
  // Without this, an empty dump would equal a served file that was never written.
  ASSERT_FALSE(dump.empty());
  simvm::ChildProcess save;
  ASSERT_TRUE(save.start({KELMORANT_CLI_PATH, "--port", cliPort, "snapshot", snapshot}));
  ASSERT_EQ(save.wait(60000), 0) << save.output();
  vm.signal(SIGINT);
  vm.wait(60000);

  const int servedPort = agentcoretest::freePort();
  simvm::ChildProcess host;
  ASSERT_TRUE(host.start({SIMVM_HOST_PATH, "--agent", KELMORANT_LIBRARY_PATH, "--load-snapshot", snapshot, "--port",
                          std::to_string(servedPort), "--heap-dump", out}));
  simvm::ChildProcess cli;
  ASSERT_TRUE(cli.start({KELMORANT_CLI_PATH, "--port", std::to_string(servedPort), "--retry", "60", "load-data",
                         "heap-classes"}));
  EXPECT_EQ(cli.wait(60000), 0) << cli.output();
  EXPECT_NE(cli.output().find("load result: 37\n"), std::string::npos) << cli.output();
  // Waiting for the host to exit comes before reading its output file, which is complete by then.
  EXPECT_EQ(host.wait(30000), 0) << host.output();
  EXPECT_NE(host.output().find("loadSnapshot answered 1"), std::string::npos) << host.output();
  // Compared inside EXPECT_TRUE, so a mismatch prints the message and not the contents of two
  // binary dumps.
  EXPECT_TRUE(fileBytes(out) == dump) << "the served heap dump differs from the one the snapshot took";
  for (const std::string& f : {config, snapshot, out}) std::remove(f.c_str());
  rmdir(dir.c_str());
}

}  // namespace
