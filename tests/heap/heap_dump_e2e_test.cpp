// Heap dumps end to end: the built library in the simulated VM takes a dump
// of a declared heap through command 7, and the test front end's own
// decoder checks the heap-dump file object by object against what the test
// built: identities, classes, allocation sites (named through snapshot
// section 2), times, sizes and values. Each case is a process of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FetchedDumpTest.h"
#include "frontend/Crc32.h"
#include "frontend/HeapDumpFile.h"
#include "frontend/Snapshot.h"
#include "frontend/answers/HeapDump.h"
#include "frontend/answers/HeapSections.h"
#include "frontend/answers/SaveSnapshot.h"
#include "simvm/DumpDecoder.h"

namespace {

using namespace agentcoretest;
using frontend::HeapDumpAnswer;
using frontend::HeapDumpFile;
using frontend::HeapDumpRecord;
using frontend::HeapDumpRequest;

// Turns a pointer or object identity into the integer form the decoder uses, so it can be compared
// with record fields and serve as the key of `expected`.
uint64_t u(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Emits the lowest `width` bytes of `v`, highest first, and drops whatever lies above them. For
// example 0x4142 with width 2 gives 0x41, 0x42, while 0x0102030405060708 with width 2 gives only
// 0x07, 0x08. That lets one 64-bit pattern fill arrays of every element width.
std::vector<uint8_t> bigEndian(uint64_t v, int width) {
  std::vector<uint8_t> out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
// Copies the identity in the machine's own byte order, unlike `bigEndian`. Identities read back
// from a record go through this same function before they are compared, so both sides agree.
std::vector<uint8_t> idBytes(const void* p) {
  std::vector<uint8_t> out(8);
  std::memcpy(out.data(), &p, 8);
  return out;
}
void append(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes) {
  to->insert(to->end(), bytes.begin(), bytes.end());
}

// One object the test made, with what its record must say.
struct Expected {
  // Record type in the file: 1 class, 2 instance, 3 object array, 4 to 11 the primitive arrays as
  // mapped by `fileTypes` in `buildHeap`.
  int type = 0;
  std::string className;           // class and instance records; "" for none
  std::vector<std::string> stack;  // allocating methods outermost first; empty: not recorded
  // Stays 0 for instance records. Arrays carry their rounded size.
  uint32_t size = 0;
  // Primitive values are big-endian and identities are in machine order. For object arrays this
  // holds the element identities, which the test compares with `elements` of the record and not
  // with its `values`.
  std::vector<uint8_t> values;
  // Declared length of an array, compared for types 3 and up. It can exceed the number of elements
  // in `values`, because long arrays are cut.
  uint32_t count = 0;
};

// Builds a known heap in the simulated VM and, alongside it, the table of records a dump of it
// must contain. Call `declareClasses` first, since `buildHeap` allocates from the classes it sets.
// Both use ASSERT macros, which return only from the helper itself, so callers have to check for a
// fatal failure afterwards.
class HeapDumpEndToEnd : public heaptest::FetchedDumpTest {
 protected:
  // Declares and loads the classes of the heap: an interface, a base, a
  // class with statics of every type, both constant-pool kinds and a loader,
  // and a class whose superclass the agent never heard of.
  void declareClasses() {
    simvm::ClassSpec shape;
    shape.name = "demo/Shape";
    shape.superName = "";
    shapeClass = agent.vm().declareClass(shape);
    simvm::ClassSpec base;
    base.name = "demo/Base";
    base.superName = "";
    baseClass = agent.vm().declareClass(base);
    simvm::ClassSpec heavy;
    heavy.name = "demo/Heavy";
    heavy.superName = "demo/Base";
    heavy.interfaces = {"demo/Shape"};
    heavy.staticFields = {{"z", "Z"}, {"b", "B"}, {"c", "C"}, {"s", "S"}, {"i", "I"},
                          {"j", "J"}, {"f", "F"}, {"d", "D"}, {"o", "Ljava/lang/Object;"}};
    heavy.instanceFields = {{"next", "Ldemo/Heavy;"}, {"count", "I"}, {"total", "J"}};
    heavy.classLoader = reinterpret_cast<jobjectID>(0x7770010);
    // This entry must come back as the pair of index 2 and this identity in `poolReferences`.
    heavy.constantPoolRefs = {{2, reinterpret_cast<jobjectID>(0x7770020)}};
    // Constants that are no object references. The test expects `poolReferences` to hold entry 2
    // alone, so none of these may show up there, yet the records that follow must still decode.
    heavy.constantPoolValues = {{3, JVMPI_INT, 5}, {4, JVMPI_LONG, 6}, {5, JVMPI_DOUBLE, 7}, {6, JVMPI_BOOLEAN, 1},
                                {7, 0, 0}};
    heavyClass = agent.vm().declareClass(heavy);
    simvm::ClassSpec missing;
    missing.name = "demo/Missing";
    missing.superName = "";
    missingClass = agent.vm().declareClass(missing);
    simvm::ClassSpec orphan;
    orphan.name = "demo/Orphan";
    orphan.superName = "demo/Missing";
    orphanClass = agent.vm().declareClass(orphan);
    ASSERT_TRUE(shapeClass && baseClass && heavyClass && missingClass && orphanClass);
    // `missingClass` is left out of the loading on purpose. That makes the superclass of
    // `demo/Orphan` unknown and produces the one "super class not found" line the record test
    // counts.
    worker->run([&](simvm::SimThread& self) {
      self.loadClass(*shapeClass);
      self.loadClass(*baseClass);
      self.loadClass(*heavyClass);
      self.loadClass(*orphanClass);
    });
  }

  // Builds the heap; fills `expected` by object identity.
  void buildHeap(int level) {
    // Level 2 dumps carry primitive values and level 1 dumps only references, so the expected
    // bytes of fields, statics and arrays depend on it.
    const bool values = level == 2;
    // Allocated before recording is switched on, so its record must name the "not recorded" node
    // and carry no time. Moving this line below `recordAlloc` would lose that case.
    worker->run([&](simvm::SimThread& self) { heavyOld = self.allocate(*heavyClass); });
    recordAlloc(true);
    const std::vector<std::string> serve = {"demo.Shop.serve"}, servePack = {"demo.Shop.serve", "demo.Shop.pack"},
                                    pack = {"demo.Shop.pack"};
    // The enter and exit calls shape the expected stacks: the first five objects get `serve`, the
    // primitive arrays get `serve` then `pack`, and the last two get `pack` alone.
    worker->run([&](simvm::SimThread& self) {
      self.enter(*shopClass->method("serve"));
      heavy = self.allocate(*heavyClass);
      moved = self.allocate(*heavyClass);
      // Lengths 0, 1 and 5 cover the empty array, a single reference and a mix of null and
      // non-null elements.
      objects0 = self.allocateArray(JVMPI_CLASS, 0, heavyClass);
      objects1 = self.allocateArray(JVMPI_CLASS, 1, heavyClass);
      objectsN = self.allocateArray(JVMPI_CLASS, 5, heavyClass);
      self.enter(*shopClass->method("pack"));
      for (int kind : {JVMPI_BOOLEAN, JVMPI_BYTE, JVMPI_CHAR, JVMPI_SHORT, JVMPI_INT, JVMPI_LONG, JVMPI_FLOAT,
                       JVMPI_DOUBLE}) {
        // The 20000 longs exceed the 10000 elements a record keeps. The other kinds get a length
        // that depends on the kind, so a record mixed up with another kind shows in its count.
        const jint length = kind == JVMPI_BOOLEAN ? 3 : kind == JVMPI_LONG ? 20000 : 4 + kind;
        primitives[kind] = self.allocateArray(kind, length);
      }
      // Both frames are left, so the `pack` entered next is the outermost method and its site
      // differs from `serve` calling `pack`.
      self.exit();
      self.exit();
      self.enter(*shopClass->method("pack"));
      orphan = self.allocate(*orphanClass);
      // The class of this object has no description the test can find, so its record is expected
      // with an empty class name but with its allocation site.
      stranger = self.allocate(*unknownClass);
      self.exit();
    });
    // The move gives the object a new identity, and everything below must use that one: field
    // values, roots and the key in `expected`. The record must still show the site of the original
    // allocation, so the agent has to follow the move.
    moved = agent.vm().move(moved);
    ASSERT_NE(moved, nullptr);

    simvm::SimHeap& h = agent.vm().heap();
    // Indexes follow the declared order of the instance fields: `next`, `count`, `total`.
    h.setValue(heavy, 0, simvm::Value::object(moved));
    h.setValue(heavy, 1, simvm::Value::of(0x01020304));
    h.setValue(heavy, 2, simvm::Value::of(0x1112131415161718ull));
    h.setValue(objects1, 0, simvm::Value::object(heavy));
    // Elements 1 and 3 refer to `moved`, while 0, 2 and 4 are null.
    for (size_t i = 0; i < 5; ++i) h.setValue(objectsN, i, simvm::Value::object(i % 2 ? moved : nullptr));
    // Booleans alternate 1, 0, 1. Other elements take a 64-bit pattern plus their index, so each
    // position differs from its neighbour even after it is narrowed to one byte. The loop that
    // fills `kept` repeats this formula and must change with it.
    for (const auto& [kind, id] : primitives) {
      const simvm::SimObject array = h.get(id);
      for (size_t i = 0; i < static_cast<size_t>(array.length); ++i)
        h.setValue(id, i, simvm::Value::of(kind == JVMPI_BOOLEAN ? (i + 1) % 2 : 0x0102030405060708ull + i));
    }
    // One value for each primitive static in declared order, the float and double given as raw bit
    // patterns. Index 8, the object reference, is set separately.
    const uint64_t statics[] = {1, 0x7f, 0x4142, 0x1234, 0x01020304, 0x0102030405060708ull, 0x40490fdb,
                                0x400921fb54442d18ull};
    for (size_t i = 0; i < 8; ++i) heavyClass->setStatic(i, simvm::Value::of(statics[i]));
    heavyClass->setStatic(8, simvm::Value::object(heavy));

    JNIEnv* env = worker->env();
    // Roots given the worker's `env` must come back with its thread id, those given null with
    // thread 0. `declaredRoots` in the record test lists the same objects by file type, so the two
    // lists must be kept in step.
    h.addRoot({JVMPI_GC_ROOT_JNI_GLOBAL, heavy, nullptr, 0, reinterpret_cast<jobjectID>(0x9990)});
    h.addRoot({JVMPI_GC_ROOT_JNI_LOCAL, moved, env, 1, nullptr});
    h.addRoot({JVMPI_GC_ROOT_JAVA_FRAME, objectsN, env, 2, nullptr});
    h.addRoot({JVMPI_GC_ROOT_NATIVE_STACK, orphan, env, 0, nullptr});
    h.addRoot({JVMPI_GC_ROOT_STICKY_CLASS, heavyClass->id(), nullptr, 0, nullptr});
    h.addRoot({JVMPI_GC_ROOT_THREAD_BLOCK, heavy, env, 0, nullptr});
    h.addRoot({JVMPI_GC_ROOT_MONITOR_USED, moved, nullptr, 0, nullptr});
    h.addRoot({JVMPI_GC_ROOT_UNKNOWN, stranger, nullptr, 0, nullptr});

    // What each record must hold.
    std::vector<uint8_t> staticBytes;
    // Byte widths of the statics in declared order. They add up to 30, so the class record holds
    // 38 bytes of values at level 2 and just the 8-byte reference at level 1.
    const int staticWidths[] = {1, 1, 2, 2, 4, 8, 4, 8};
    if (values)
      for (size_t i = 0; i < 8; ++i) append(&staticBytes, bigEndian(statics[i], staticWidths[i]));
    // References are written at both levels, hence outside the `values` condition.
    append(&staticBytes, idBytes(heavy));
    expected[u(heavyClass->id())] = {1, "demo.Heavy", {}, 320, staticBytes, 0};
    // This class declares no statics, so its record has no values at either level.
    expected[u(orphanClass->id())] = {1, "demo.Orphan", {}, 320, {}, 0};
    // The `next` reference comes first, giving 8 bytes at level 1 and 8 + 4 + 8 = 20 at level 2.
    std::vector<uint8_t> fields = idBytes(moved);
    if (values) {
      append(&fields, bigEndian(0x01020304, 4));
      append(&fields, bigEndian(0x1112131415161718ull, 8));
    }
    // Serves both `heavyOld` and `moved`, whose fields are never set: a null reference and then,
    // at level 2, 12 zero bytes for the int and the long.
    std::vector<uint8_t> movedFields = idBytes(nullptr);
    if (values) append(&movedFields, std::vector<uint8_t>(12, 0));
    expected[u(heavyOld)] = {2, "demo.Heavy", {}, 0, movedFields, 0};
    expected[u(heavy)] = {2, "demo.Heavy", serve, 0, fields, 0};
    expected[u(moved)] = {2, "demo.Heavy", serve, 0, movedFields, 0};
    // Object array sizes follow the same rounding as the primitive ones below, with 8 bytes an
    // element: 0, 1 and 5 elements give 12, 20 and 52 bytes, rounded up to 16, 24 and 56.
    expected[u(objects0)] = {3, "", serve, 16, {}, 0};
    expected[u(objects1)] = {3, "", serve, 24, idBytes(heavy), 1};
    std::vector<uint8_t> elements;
    for (int i = 0; i < 5; ++i) append(&elements, idBytes(i % 2 ? moved : nullptr));
    expected[u(objectsN)] = {3, "", serve, 56, elements, 5};
    // Maps each VM array kind to the record type in the file and the element width in bytes.
    const std::map<int, std::pair<int, int>> fileTypes = {{JVMPI_BOOLEAN, {4, 1}}, {JVMPI_BYTE, {5, 1}},
                                                          {JVMPI_CHAR, {6, 2}},    {JVMPI_SHORT, {7, 2}},
                                                          {JVMPI_INT, {8, 4}},     {JVMPI_LONG, {9, 8}},
                                                          {JVMPI_FLOAT, {10, 4}},  {JVMPI_DOUBLE, {11, 8}}};
    for (const auto& [kind, id] : primitives) {
      const simvm::SimObject array = h.get(id);
      const auto [type, width] = fileTypes.at(kind);
      std::vector<uint8_t> kept;
      // At level 1 `values` ends the loop at once and nothing is kept. At level 2 at most 10000
      // elements are kept, so the long array contributes 80000 bytes while its count stays 20000.
      for (jint i = 0; values && i < array.length && i < 10000; ++i)
        append(&kept, bigEndian(kind == JVMPI_BOOLEAN ? (i + 1) % 2 : 0x0102030405060708ull + i, width));
      // Adds 12 bytes to the elements and rounds up to a multiple of 8. Three booleans give (3 +
      // 12 + 7) / 8 * 8 = 16, and 20000 longs give 160016. The size covers the whole array, even
      // where the values are cut.
      const uint32_t size = (static_cast<uint32_t>(array.length * width) + 12 + 7) / 8 * 8;
      expected[u(id)] = {type, "", servePack, size, kept, static_cast<uint32_t>(array.length)};
    }
    expected[u(orphan)] = {2, "demo.Orphan", pack, 0, {}, 0};
    expected[u(stranger)] = {2, "", pack, 0, {}, 0};
  }


  simvm::SimClass* shapeClass = nullptr;
  simvm::SimClass* baseClass = nullptr;
  simvm::SimClass* heavyClass = nullptr;
  simvm::SimClass* missingClass = nullptr;
  simvm::SimClass* orphanClass = nullptr;
  jobjectID heavyOld = nullptr, heavy = nullptr, moved = nullptr, objects0 = nullptr, objects1 = nullptr,
            objectsN = nullptr, orphan = nullptr, stranger = nullptr;
  // Keyed by the VM's array kind, not by the record type in the file.
  std::map<int, jobjectID> primitives;
  // Keyed by the identity an object has when the dump is taken, so `moved` is entered under its
  // new one.
  std::map<uint64_t, Expected> expected;
};

struct DumpCase {
  int level;
  bool chrono;
};

class DeclaredHeapDump : public HeapDumpEndToEnd, public ::testing::WithParamInterface<DumpCase> {};

// Walks the decoded file once. Root records are set aside by type, and other records are matched
// by identity against `expected`. The closing size check then proves that no expected object went
// without a record.
TEST_P(DeclaredHeapDump, EveryRecordMatchesTheHeapTheTestBuilt) {
  const DumpCase c = GetParam();
  startConfigured(std::string("chronoHeap=\"") + (c.chrono ? "true" : "false") + "\"");
  ASSERT_NO_FATAL_FAILURE(declareClasses());
  ASSERT_NO_FATAL_FAILURE(buildHeap(c.level));
  HeapDumpRequest request;
  request.optionA = true;
  request.optionC = true;
  request.primitiveData = c.level == 2;
  auto answer = fetch(request);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 1u);
  // Uses the front end's own CRC over the bytes as received. The command tests further down check
  // the same field against zlib.
  EXPECT_EQ(answer->checksum, frontend::crc32(answer->file.data(), answer->file.size()));
  auto file = decode(answer->file);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->header.version, 8u);
  EXPECT_EQ(file->header.chrono, c.chrono);
  EXPECT_EQ(file->header.primitiveData, c.level == 2);
  EXPECT_EQ(file->header.optionA, 1);
  EXPECT_EQ(file->header.optionB, 0);
  EXPECT_EQ(file->header.optionC, 1);
  EXPECT_EQ(log.count("ERROR: super class not found in dump."), 1);

  uint64_t notRecorded = 0;
  // Maps each node of snapshot section 2 to its stack of method names and also reports the node
  // that stands for objects without a recorded site.
  std::map<uint64_t, std::vector<std::string>> sites = allocationSites(&notRecorded);
  EXPECT_NE(notRecorded, 0u);
  EXPECT_EQ(file->header.notRecordedNode, notRecorded);
  // The thread table comes with the answer itself. Without a thread called "worker" this yields 0,
  // which the next check rejects, because 0 in a root record means no thread.
  const uint64_t workerId = [&] {
    auto named = answer->threads.named("worker");
    return named.empty() ? 0 : named.front()->id;
  }();
  EXPECT_NE(workerId, 0u);
  // The division drops the remainder, so 1 is added to keep this an upper bound: 5999 gives 6, not
  // 5.
  const uint32_t latestMs = static_cast<uint32_t>(answer->currentTime / 1000 + 1);

  std::set<uint64_t> seen;
  // Keeps file order within each type, which the root checks below rely on.
  std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> roots;
  for (const HeapDumpRecord& r : file->records) {
    if (r.isRoot()) {
      roots[r.type].emplace_back(r.object, r.thread);
      continue;
    }
    auto it = expected.find(r.object);
    if (it == expected.end()) continue;  // the VM's own classes
    SCOPED_TRACE(it->second.className + " record of type " + std::to_string(r.type));
    const Expected& e = it->second;
    seen.insert(r.object);
    EXPECT_EQ(r.type, e.type);
    // No description is expected for arrays and for the object of the unknown class, which matches
    // the empty `className` in their entries.
    const frontend::ClassDescription* cls = describedClass(r.classId);
    EXPECT_EQ(cls ? cls->name : "", e.className);
    EXPECT_EQ(r.size, e.size);
    // Object arrays deliver their content through `elements`, so their `values` must be empty.
    EXPECT_EQ(r.values, e.type == 3 ? std::vector<uint8_t>() : e.values);
    if (e.type == 3) {
      std::vector<uint8_t> elements;
      for (uint64_t id : r.elements) append(&elements, idBytes(reinterpret_cast<void*>(id)));
      EXPECT_EQ(elements, e.values);
    }
    if (e.type >= 3) {
      EXPECT_EQ(r.count, e.count);
    }
    // Object arrays are left out here because they hold only references at either level.
    if (e.type != 3) {
      EXPECT_EQ(r.primitiveData, c.level == 2);
    }
    // An empty stack on an instance or array means it was allocated before recording. Class
    // records have an empty stack too, but their node is not checked.
    if (e.stack.empty() && e.type != 1) {
      EXPECT_EQ(r.node, notRecorded);
    } else if (e.type != 1) {
      // Stops before the lookup below, which would otherwise insert an empty stack for an unknown
      // node and hide the real cause.
      ASSERT_TRUE(sites.count(r.node)) << "node not in section 2";
      EXPECT_EQ(sites[r.node], e.stack);
    }
    // Times are kept only with chrono heap on, and only for objects whose allocation was recorded.
    // Class records fall under the zero case because their stack is empty.
    if (!c.chrono || e.stack.empty()) {
      EXPECT_EQ(r.time, 0u);
    } else {
      EXPECT_LE(r.time, latestMs);
    }
    if (r.object == u(heavyClass->id())) {
      EXPECT_EQ(r.loader, 0x7770010u);
      EXPECT_EQ(r.instanceSize, static_cast<uint32_t>(heavyClass->instanceSize()));
      EXPECT_EQ(r.interfaces, std::vector<uint64_t>{u(shapeClass->id())});
      EXPECT_EQ(r.poolReferences, (std::vector<std::pair<uint32_t, uint64_t>>{{2, 0x7770020}}));
    }
  }
  EXPECT_EQ(seen.size(), expected.size());
  // Orphan's superclass is not loaded: the record stays, after the log line.
  EXPECT_TRUE(seen.count(u(orphanClass->id())));

  // File record types of the roots, each with the object and thread id expected for it. The
  // numbering differs from the VM's own root kinds, so both the translation and the thread are
  // checked.
  const std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> declaredRoots = {
      {52, {{u(heavy), 0}}},
      {53, {{u(moved), workerId}}},
      {54, {{u(objectsN), workerId}}},
      {55, {{u(orphan), workerId}}},
      {56, {{u(heavyClass->id()), 0}}},
      {57, {{u(heavy), workerId}}},
      {58, {{u(moved), 0}}},
      {51, {{u(stranger), 0}}}};
  for (const auto& [type, list] : declaredRoots) {
    SCOPED_TRACE("root type " + std::to_string(type));
    // Indexing creates an empty list for a type the file lacks, so this guards the `front` call
    // below.
    ASSERT_FALSE(roots[type].empty());
    EXPECT_EQ(roots[type].front(), list.front());
  }
  // The thread objects: kind 8 is written as 54 without a thread.
  EXPECT_EQ(roots[54].size(), 1u + agent.vm().liveThreads().size());
  // Entry 0 is the declared Java frame root, which does carry a thread, so the thread objects
  // start at 1.
  for (size_t i = 1; i < roots[54].size(); ++i) EXPECT_EQ(roots[54][i].second, 0u);
}

INSTANTIATE_TEST_SUITE_P(LevelsAndChrono, DeclaredHeapDump,
                         ::testing::Values(DumpCase{1, false}, DumpCase{1, true}, DumpCase{2, false},
                                           DumpCase{2, true}),
                         [](const ::testing::TestParamInfo<DumpCase>& info) {
                           // Test names may hold only letters, digits and underscores, giving
                           // names such as `Level2Chrono`.
                           return "Level" + std::to_string(info.param.level) +
                                  (info.param.chrono ? "Chrono" : "NoChrono");
                         });

// --- Command 7.

std::string tempDirectory() {
  // An empty TMPDIR counts as unset.
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// The heap-dump files ("kmh") in the temporary folder.
std::set<std::string> dumpFiles() {
  // Stays empty when the folder cannot be opened. Full paths are returned so they can be compared
  // with the path in an answer.
  std::set<std::string> names;
  const std::string dir = tempDirectory();
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "kmh", 3) == 0) names.insert(dir + "/" + e->d_name);
    closedir(d);
  }
  return names;
}

// Gives an empty vector for a file that cannot be opened. Callers notice that through a failed
// decode or comparison.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Computes the expected checksum with zlib, independently of the agent and of the front end's own
// CRC. The inner call with a null buffer returns zlib's starting value.
uint32_t zlibCrc(const std::vector<uint8_t>& bytes) {
  return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Starts a session with three recorded objects and offers the request variants for command 7. A
// request either takes a new dump or asks for the one already held, and it wants either the bytes
// (status 1) or the path (status 2). Status 0 means there was no dump to give.
class HeapDumpCommand : public HeapDumpEndToEnd {
 protected:
  void start(const std::string& agentOptions = "", const std::string& sessionAttributes = "") {
    // `startConfigured` takes the two strings in the opposite order from this method.
    ASSERT_NO_FATAL_FAILURE(startConfigured(sessionAttributes, agentOptions));
    recordAlloc(true);
    allocate({{pointClass, 24}, {lineClass, 32}, {nullptr, 48}});
  }
  // With `dumpNow` false the agent takes no new dump and hands over the one it still holds, if
  // there is one.
  HeapDumpRequest inline_(bool dumpNow = true) {
    HeapDumpRequest r;
    r.dumpNow = dumpNow;
    return r;
  }
  HeapDumpRequest byPath() {
    HeapDumpRequest r;
    r.sendPath = true;
    return r;
  }
  // Section 4 of a snapshot taken now.
  std::vector<uint8_t> snapshotDump() {
    auto save = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(false));
    EXPECT_TRUE(save && save->status == 1u) << client.error();
    // An empty result can mean a failed save as well as a snapshot without a dump. In the first
    // case the check above has already recorded a failure.
    if (!save || save->status != 1) return {};
    std::string error;
    auto snapshot = frontend::Snapshot::parse(save->stream, error);
    EXPECT_TRUE(snapshot && snapshot->verify(error)) << error;
    return snapshot ? snapshot->body(4) : std::vector<uint8_t>();
  }
  // Takes a dump through the Java controller's native method instead of command 7, so nothing is
  // sent to the front end. The header of the resulting file shows the first argument as option A
  // and the third as primitive data.
  void triggerFromController(bool primitiveData) {
    JNIEnv* env = agent.env();
    jclass cls = env->FindClass("com/kelmorant/agent/ControllerImpl");
    ASSERT_NE(cls, nullptr);
    jmethodID trigger = env->GetStaticMethodID(cls, "triggerHeapDump0", "(ZZZZ)V");
    ASSERT_NE(trigger, nullptr);
    env->CallStaticVoidMethod(cls, trigger, JNI_TRUE, JNI_FALSE, primitiveData ? JNI_TRUE : JNI_FALSE, JNI_FALSE);
    standins::failOnException(env, "triggerHeapDump0");
    env->DeleteLocalRef(cls);
  }
  HeapDumpRequest full() {
    HeapDumpRequest r;
    r.primitiveData = true;
    return r;
  }
  // A good inline dump now, as after every failure.
  void expectNextDumpGood() {
    auto answer = fetch(inline_());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 1u);
    EXPECT_EQ(answer->checksum, zlibCrc(answer->file));
    EXPECT_TRUE(decode(answer->file));
  }
};

// Handing a dump over inline consumes it: the file leaves the disk, and a second request without a
// new capture gets status 0 and one log line.
TEST_F(HeapDumpCommand, InlineSendsTheFileWithTheCrcOfZlibAndRemovesIt) {
  start();
  auto answer = fetch(inline_());
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 1u);
  EXPECT_EQ(answer->checksum, zlibCrc(answer->file));
  EXPECT_TRUE(decode(answer->file));
  EXPECT_EQ(answer->reserved, 0u);
  EXPECT_FALSE(answer->threads.named("worker").empty());
  EXPECT_TRUE(dumpFiles().empty());
  // The dump was handed over: asking without a new one finds none.
  auto again = fetch(inline_(false));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 0u);
  EXPECT_EQ(log.count("Could not open temp file (none).  Please check your TMP and TMPDIR environment variables."), 1);
}

TEST_F(HeapDumpCommand, TheHeaderCarriesTheFlagsAndTheOptionsFromRequestBytesFourToSix) {
  start("", "chronoHeap=\"true\"");
  struct Options {
    bool a, b, c, primitive;
    std::vector<uint8_t> golden;  // the header's first nine bytes, with chrono heap on
  };
  // The first four bytes are version 8 in big-endian order, then come chrono, primitive data and
  // the options A, B and C. The mixed cases set different flags, so two swapped bytes would show.
  for (const Options& o : {Options{true, true, true, true, {0, 0, 0, 8, 1, 1, 1, 1, 1}},
                           Options{false, false, true, false, {0, 0, 0, 8, 1, 0, 0, 0, 1}},
                           Options{false, true, false, true, {0, 0, 0, 8, 1, 1, 0, 1, 0}},
                           Options{true, false, false, false, {0, 0, 0, 8, 1, 0, 1, 0, 0}}}) {
    HeapDumpRequest request;
    request.optionA = o.a;
    request.optionB = o.b;
    request.optionC = o.c;
    request.primitiveData = o.primitive;
    auto answer = fetch(request);
    ASSERT_TRUE(answer && answer->status == 1u);
    ASSERT_GE(answer->file.size(), 18u);
    EXPECT_EQ(std::vector<uint8_t>(answer->file.begin(), answer->file.begin() + 9), o.golden);
  }
}

// Follows one path through its life: it survives being reported, is replaced by the next capture,
// and disappears once the dump is handed over inline.
TEST_F(HeapDumpCommand, ByPathLeavesAFileOthersMayReadButNotWrite) {
  start();
  auto answer = fetch(byPath());
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 2u);
  struct stat st;
  ASSERT_EQ(stat(answer->path.c_str(), &st), 0) << answer->path;
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(dumpFiles(), std::set<std::string>{answer->path});
  EXPECT_TRUE(decode(readFile(answer->path)));
  // The next capture replaces it.
  auto next = fetch(byPath());
  ASSERT_TRUE(next && next->status == 2u);
  EXPECT_FALSE(exists(answer->path));
  EXPECT_EQ(dumpFiles(), std::set<std::string>{next->path});
  // Handed over inline, the file goes and its path with it.
  auto handed = fetch(inline_(false));
  ASSERT_TRUE(handed && handed->status == 1u);
  EXPECT_EQ(handed->checksum, zlibCrc(handed->file));
  EXPECT_TRUE(dumpFiles().empty());
  // Asks for the path of a dump that has just been handed over, so nothing is left to name.
  HeapDumpRequest existing = byPath();
  existing.dumpNow = false;
  auto none = fetch(existing);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 0u);
  EXPECT_EQ(log.count("Could not open temp file (none).  Please check your TMP and TMPDIR environment variables."), 1);
}

TEST_F(HeapDumpCommand, KeepTempSnapshotsKeepsEveryDumpAndSaysSo) {
  start(",keep-temp-snapshots");
  auto first = fetch(byPath());
  ASSERT_TRUE(first && first->status == 2u);
  EXPECT_EQ(log.count("Keeping temp snapshot " + first->path), 1);
  auto second = fetch(inline_());
  ASSERT_TRUE(second && second->status == 1u);
  EXPECT_EQ(second->checksum, zlibCrc(second->file));
  // Without the option the second capture would have removed this file, as the previous test
  // shows.
  EXPECT_TRUE(exists(first->path));
  const std::set<std::string> files = dumpFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) {
    if (f == first->path) continue;
    EXPECT_EQ(readFile(f), second->file);
    EXPECT_EQ(log.count("Keeping temp snapshot " + f), 1);
    // The agent leaves these files in place under this option, so the test has to remove them
    // itself.
    std::remove(f.c_str());
  }
  std::remove(first->path.c_str());
}

TEST_F(HeapDumpCommand, ADumpTheControllerTookIsNewsThenSectionFourThenFetched) {
  start();
  ASSERT_NO_FATAL_FAILURE(triggerFromController(true));
  // Reading the state clears the flag: the first call reports the new dump and the second no
  // longer does.
  EXPECT_TRUE(vmState().newHeapDump);
  EXPECT_FALSE(vmState().newHeapDump);
  const std::set<std::string> files = dumpFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::vector<uint8_t> onDisk = readFile(*files.begin());
  auto file = decode(onDisk);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->header.primitiveData);
  EXPECT_EQ(file->header.optionA, 1);
  // Saving a snapshot copies the dump into section 4 without consuming it, so the fetch below
  // still gets the same bytes. After that fetch the section is empty.
  EXPECT_EQ(snapshotDump(), onDisk);
  auto fetched = fetch(inline_(false));
  ASSERT_TRUE(fetched && fetched->status == 1u);
  EXPECT_EQ(fetched->file, onDisk);
  EXPECT_EQ(fetched->checksum, zlibCrc(onDisk));
  EXPECT_TRUE(snapshotDump().empty());
  EXPECT_FALSE(vmState().newHeapDump);
}

TEST_F(HeapDumpCommand, AnHprofDumpOfTheJavaHalfIsSentByteForByte) {
  start();
  // Tells the Java half where to write its file. The next test leaves this out and gets a failed
  // dump.
  standins::setAnswerString(agent.env(), "Agent.triggerHprofDump.directory", tempDirectory().c_str());
  HeapDumpRequest request = byPath();
  request.hprof = true;
  request.optionA = true;
  auto answer = fetch(request);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 2u);
  const std::vector<uint8_t> onDisk = readFile(answer->path);
  const std::string magic = "JAVA PROFILE 1.0.2";
  ASSERT_GT(onDisk.size(), magic.size());
  EXPECT_EQ(std::string(onDisk.begin(), onDisk.begin() + static_cast<long>(magic.size())), magic);
  // A file written by the Java half is handed over and removed by the same route as a native dump.
  auto sent = fetch(inline_(false));
  ASSERT_TRUE(sent && sent->status == 1u);
  EXPECT_EQ(sent->file, onDisk);
  EXPECT_EQ(sent->checksum, zlibCrc(onDisk));
  EXPECT_FALSE(exists(answer->path));
}

TEST_F(HeapDumpCommand, AFailedHprofDumpAnswersStatusZero) {
  start();
  HeapDumpRequest request = inline_();
  request.hprof = true;
  auto answer = fetch(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 0u);
}

TEST_F(HeapDumpCommand, AVmThatNeverDeliversFailsAfterAHundredRequests) {
  start();
  agent.vm().faults().undeliveredRequests = 100;
  // Clears earlier entries so that the count below covers this capture alone.
  agent.vm().log().clear();
  // Ten seconds of asking: through the controller, which no read timeout
  // of the front end waits for.
  ASSERT_NO_FATAL_FAILURE(triggerFromController(false));
  int requests = 0;
  // The request log holds every kind of event, so only those whose first argument is the heap-dump
  // event are counted.
  for (const simvm::LogEntry& e : agent.vm().log().named("RequestEvent"))
    if (e.args.at(0) == JVMPI_EVENT_HEAP_DUMP) ++requests;
  EXPECT_EQ(requests, 100);
  EXPECT_TRUE(dumpFiles().empty());
  EXPECT_FALSE(vmState().newHeapDump);
  auto answer = fetch(inline_(false));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 0u);
  expectNextDumpGood();
}

TEST_F(HeapDumpCommand, ATriggerWhileCommandSevenWaitsFailsAtOnceAndTheCommandStillGetsItsDump) {
  start();
  // Command 7 keeps asking for a while: long enough to trigger meanwhile,
  // short enough for the front end's read timeout.
  const int undelivered = 20;
  // At the pace of a hundred requests in ten seconds, 20 unanswered ones keep the command waiting
  // for about two seconds.
  agent.vm().faults().undeliveredRequests = undelivered;
  agent.vm().log().clear();
  const auto heapDumpRequests = [this] {
    int requests = 0;
    for (const simvm::LogEntry& e : agent.vm().log().named("RequestEvent"))
      if (e.args.at(0) == JVMPI_EVENT_HEAP_DUMP) ++requests;
    return requests;
  };
  std::optional<HeapDumpAnswer> answer;
  std::thread command([&] { answer = fetch(inline_()); });
  // The first request shows command 7 inside its capture.
  while (heapDumpRequests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Sampled before the trigger, but asserted only after the join. A fatal assertion would return
  // from the test while the thread is still joinable, and destroying such a thread ends the
  // process.
  const bool stillWaiting = heapDumpRequests() < undelivered;
  triggerFromController(true);
  command.join();
  ASSERT_TRUE(stillWaiting);
  // The trigger asked the VM for nothing and left no file of its own: every
  // request came from command 7, the undelivered ones and the one answered.
  EXPECT_EQ(heapDumpRequests(), undelivered + 1);
  // `answer` is written by the other thread, so it may be read only after the join above.
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 1u);
  EXPECT_EQ(answer->checksum, zlibCrc(answer->file));
  EXPECT_TRUE(decode(answer->file));
  EXPECT_TRUE(dumpFiles().empty());
  EXPECT_FALSE(vmState().newHeapDump);
  // With the slot free again a trigger captures.
  ASSERT_NO_FATAL_FAILURE(triggerFromController(false));
  EXPECT_EQ(dumpFiles().size(), 1u);
  EXPECT_TRUE(vmState().newHeapDump);
}

TEST_F(HeapDumpCommand, ANullBufferIsAskedForAgain) {
  start();
  // The first buffer the VM delivers is null, and the capture has to succeed through a further
  // request.
  agent.vm().faults().nullHeapDumps = 1;
  expectNextDumpGood();
}

TEST_F(HeapDumpCommand, ACutRequestTakesNoDump) {
  start();
  agent.vm().log().clear();
  // The request body ends after six bytes. It must be answered with status 0 before the VM is
  // asked for anything, and the next request must still be understood.
  auto answer = fetch(std::vector<uint8_t>{0, 0, 0, 1, 1, 1});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 0u);
  EXPECT_TRUE(agent.vm().log().named("RequestEvent").empty());
  expectNextDumpGood();
}

// --- Damaged input: a clear line, status 0, no file left, the next dump good.

class DamagedHeapDump : public HeapDumpCommand {
 protected:
  // The buffer the VM would deliver now, record by record.
  std::vector<simvm::decode::HeapRecord> vmRecords(int level) {
    // Rebuilds the buffer from the same classes, threads and level the VM uses, because the
    // offsets found here become cut positions in the real delivery. Loading a class or starting a
    // thread between this call and the capture would shift them.
    simvm::SimVm& vm = agent.vm();
    std::vector<std::pair<jobjectID, JNIEnv*>> threads;
    for (simvm::SimThread* t : vm.liveThreads()) threads.emplace_back(t->objectId(), t->env());
    const std::vector<simvm::SimClass*> classes = vm.loadedClasses();
    const std::vector<uint8_t> buffer = vm.heap().dump(level, classes, threads);
    std::vector<simvm::decode::HeapRecord> records;
    std::string error;
    // A class record does not describe itself: the decoder needs the number of interfaces and the
    // types of the statics to know its length. False means the class is not loaded.
    auto shapeOf = [&](uint64_t id, simvm::decode::ClassShape* shape) {
      for (simvm::SimClass* c : classes) {
        if (u(c->id()) != id) continue;
        shape->interfaces = static_cast<int>(c->decl().interfaces.size());
        for (const simvm::FieldSpec& f : c->decl().staticFields) {
          shape->staticTypes.push_back(simvm::basicTypeOf(f.signature));
        }
        return true;
      }
      return false;
    };
    EXPECT_TRUE(simvm::decode::heapDump(buffer, level, shapeOf, &records, &error)) << error;
    return records;
  }
  void expectRefused(const std::string& line) {
    // Compares with the count from before because the same line can be expected twice in one test.
    // An empty `line` skips the log check and leaves the status and the missing file.
    const int before = line.empty() ? 0 : log.count(line);
    auto answer = fetch(full());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0u);
    if (!line.empty()) {
      EXPECT_EQ(log.count(line), before + 1) << line;
    }
    EXPECT_TRUE(dumpFiles().empty());
  }
};

TEST_F(DamagedHeapDump, ACutInsideEveryKindOfRecordFailsTheCaptureWithItsOffset) {
  start();
  ASSERT_NO_FATAL_FAILURE(declareClasses());
  ASSERT_NO_FATAL_FAILURE(buildHeap(2));
  std::set<int> kinds;
  for (const simvm::decode::HeapRecord& r : vmRecords(2)) {
    if (!kinds.insert(r.tag).second) continue;  // the first record of each kind
    // Cuts after the first byte of the record and just before its last. A record at offset 100
    // with length 20 is cut at 101 and 119, and both must be reported as offset 100, the start of
    // the record.
    for (size_t cut : {r.offset + 1, r.offset + r.length - 1}) {
      SCOPED_TRACE("record kind " + std::to_string(r.tag) + " cut at " + std::to_string(cut));
      agent.vm().faults().heapDumpCut = static_cast<int>(cut);
      ASSERT_NO_FATAL_FAILURE(expectRefused("ERROR: damaged heap dump at offset " + std::to_string(r.offset) + "."));
    }
  }
  // Classes, instances, both arrays and every root kind.
  EXPECT_EQ(kinds, (std::set<int>{0x20, 0x21, 0x22, 0x23, 1, 2, 3, 4, 5, 6, 7, 8, 0xff}));
  expectNextDumpGood();
}

TEST_F(DamagedHeapDump, AClassTheAgentNeverHeardOfFailsTheCaptureWithoutALine) {
  start();
  ASSERT_NO_FATAL_FAILURE(declareClasses());
  // The VM now lists the class as loaded, but the agent got no load event, so the dump contains a
  // class record it cannot match.
  agent.vm().loadWithoutEvents(*missingClass);
  const size_t lines = log.agentLines().size();
  ASSERT_NO_FATAL_FAILURE(expectRefused(""));
  std::vector<std::string> added = log.agentLines();
  // Drops the lines logged before the capture, so that only the new ones are searched.
  added.erase(added.begin(), added.begin() + static_cast<long>(lines));
  for (const std::string& line : added) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  // Takes the unknown class out of the heap again, without which the next dump would fail in the
  // same way.
  worker->run([&](simvm::SimThread& self) { self.unloadClass(*missingClass); });
  expectNextDumpGood();
}

TEST_F(DamagedHeapDump, AnEndPointerTwoGigabytesPastTheBeginIsNotTrusted) {
  start();
  ASSERT_TRUE(agent.vm().faults().apply("heap-dump-end-beyond"));
  ASSERT_NO_FATAL_FAILURE(expectRefused("ERROR: damaged heap dump at offset 0."));
  expectNextDumpGood();
}

TEST_F(DamagedHeapDump, AnUnrequestedDumpIsIgnored) {
  start();
  const size_t lines = log.agentLines().size();
  // The VM delivers a full dump that nobody asked for. It must leave no log line, no file and no
  // news flag.
  worker->run([&](simvm::SimThread&) { agent.vm().postHeapDump(JVMPI_DUMP_LEVEL_2); });
  EXPECT_EQ(log.agentLines().size(), lines);
  EXPECT_TRUE(dumpFiles().empty());
  EXPECT_FALSE(vmState().newHeapDump);
  expectNextDumpGood();
}

TEST_F(DamagedHeapDump, AFileCutOnDiskIsSentAsItIsAndItsChecksumRejectsIt) {
  start();
  ASSERT_NO_FATAL_FAILURE(triggerFromController(true));
  const std::set<std::string> files = dumpFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::vector<uint8_t> whole = readFile(*files.begin());
  ASSERT_GT(whole.size(), 40u);
  ASSERT_EQ(truncate(files.begin()->c_str(), static_cast<off_t>(whole.size() - 20)), 0);
  auto answer = fetch(inline_(false));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 1u);
  EXPECT_EQ(answer->file.size(), whole.size() - 20);
  EXPECT_FALSE(answer->checksumMatches());
  // The checksum still matches the whole file, so it was taken when the dump was written and not
  // when it was sent. That is what lets the receiver notice the cut.
  EXPECT_EQ(answer->checksum, zlibCrc(whole));
  std::string error;
  EXPECT_FALSE(HeapDumpFile::parse(answer->file, HeapDumpFile::fromDescriptions(known), &error));
  EXPECT_NE(error.find("at offset"), std::string::npos) << error;
  // The stream stayed in step.
  expectNextDumpGood();
}

// Runs without `start`. The controller method and the exported function are both called, yet each
// line may appear only once between them.
TEST_F(HeapDumpCommand, BeforeTheAgentStartsTheTriggersSayOnceThatNothingHappens) {
  JNIEnv* env = agent.env();
  jclass cls = env->FindClass("com/kelmorant/agent/ControllerImpl");
  ASSERT_NE(cls, nullptr);
  jmethodID trigger = env->GetStaticMethodID(cls, "triggerHeapDump0", "(ZZZZ)V");
  ASSERT_NE(trigger, nullptr);
  env->CallStaticVoidMethod(cls, trigger, JNI_TRUE, JNI_TRUE, JNI_TRUE, JNI_TRUE);
  standins::failOnException(env, "triggerHeapDump0");
  env->DeleteLocalRef(cls);
  using Trigger = void (*)(bool, bool, bool, bool, JNIEnv*);
  auto direct = reinterpret_cast<Trigger>(agent.symbol("_Z15triggerHeapDumpbbbbP7JNIEnv_"));
  ASSERT_NE(direct, nullptr);
  direct(true, false, true, false, env);
  EXPECT_EQ(log.count("The native library has not been initialized."), 1);
  EXPECT_EQ(log.count("Profiling commands will be ignored."), 1);
  EXPECT_EQ(log.count("Did you forget the -agentpath parameter?"), 1);
  EXPECT_TRUE(dumpFiles().empty());
}

// --- A full disk, made real by a limit on file size in a child process.

class HeapDumpUnderALimit : public HeapDumpCommand {
 protected:
  void SetUp() override {}
  void TearDown() override {}
};

TEST_F(HeapDumpUnderALimit, ACaptureTheDiskCannotTakeIsReportedAndRemovedAndRecordingGoesOn) {
  const auto child = [this] {
    HeapDumpCommand::SetUp();
    // An ASSERT in a helper returns only from that helper, so each step is followed by this check
    // to stop the child.
    if (HasFatalFailure()) return;
    start();
    if (HasFatalFailure()) return;
    declareClasses();
    if (HasFatalFailure()) return;
    buildHeap(2);  // long[20000] keeps 80000 bytes: far more than the log takes
    if (HasFatalFailure()) return;
    auto measured = fetch(full());
    ASSERT_TRUE(measured && measured->status == 1u);
    // Half the size of a dump that just succeeded, so the next one begins its file and fails
    // partway through writing.
    ASSERT_TRUE(limitFileSize(static_cast<long long>(measured->file.size() / 2)));
    {
      LogCapture lines;
      auto answer = fetch(full());
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 0u);
      bool reported = false;
      for (const std::string& line : lines.agentLines()) {
        const bool disk = line.find(". Maybe your disk is full.") != std::string::npos;
        // The file name sits in the middle of the line and is not known here, so the start and the
        // end are matched separately.
        if (line.rfind("Could not write temp file ", 0) == 0 && disk) reported = true;
      }
      EXPECT_TRUE(reported) << lines.text();
      EXPECT_EQ(lines.count("Please check your TMP and TMPDIR environment variables."), 1) << lines.text();
    }
    EXPECT_TRUE(dumpFiles().empty());
    // Recording goes on.
    allocate({{pointClass, 24}});
    // The failed capture must not have disturbed allocation recording, and the usage is read while
    // the limit still holds.
    EXPECT_FALSE(rows(heapUsage().live).empty());
    ASSERT_TRUE(liftFileSizeLimit());
    auto again = fetch(full());
    ASSERT_TRUE(again && again->status == 1u);
    EXPECT_EQ(again->checksum, zlibCrc(again->file));
    // Called by hand because the override does nothing.
    HeapDumpCommand::TearDown();
  };
  EXPECT_TRUE(passesInChild(child)) << "the child's failures are listed above";
}

// Lets the process open exactly one more file: the next open takes the
// lowest free descriptor, and the limit admits none above it.
bool allowOneMoreFile(rlim_t* saved) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) return false;
  ::close(probe);
  *saved = limit.rlim_cur;
  // The limit is one above the highest descriptor allowed. If the probe got 7, the limit becomes
  // 8: the next open takes 7 and the one after it fails. Only the soft limit is lowered, so it can
  // be raised again without privileges.
  limit.rlim_cur = static_cast<rlim_t>(probe) + 1;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool restoreFileLimit(rlim_t saved) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = saved;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST_F(HeapDumpUnderALimit, ASwapFileThatCannotBeMadeFailsThatCaptureAndTheSessionGoesOn) {
  const auto child = [this] {
    HeapDumpCommand::SetUp();
    if (HasFatalFailure()) return;
    start();
    if (HasFatalFailure()) return;
    declareClasses();
    if (HasFatalFailure()) return;
    {
      LogCapture lines;
      // The dump file takes the one descriptor left; the swap file, made
      // after it, finds none. No swap file is open yet to be closed first.
      rlim_t saved = 0;
      ASSERT_TRUE(allowOneMoreFile(&saved));
      auto answer = fetch(full());
      // Restored right after the fetch, before the other checks, so that the rest of the child can
      // open files again.
      ASSERT_TRUE(restoreFileLimit(saved));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 0u);
      EXPECT_EQ(lines.count("Could not get temp file name. Please check your TMP and TMPDIR environment variables."), 1)
          << lines.text();
    }
    EXPECT_TRUE(dumpFiles().empty());
    // Recording and the session go on, and the next capture makes its swap file.
    allocate({{pointClass, 24}});
    EXPECT_FALSE(rows(heapUsage().live).empty());
    expectNextDumpGood();
    HeapDumpCommand::TearDown();
  };
  EXPECT_TRUE(passesInChild(child)) << "the child's failures are listed above";
}

}  // namespace
