// The simulated heap: allocation, free and move events, GC nesting, and the
// heap-dump buffer at levels 0, 1 and 2 read back by the test's own decoder.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "simvm/DumpDecoder.h"
#include "simvm/SimVmFixture.h"

namespace simvm {
namespace {

// Checks the simulated heap by building a small known object graph and comparing what the recorder
// agent captured with values worked out by hand. A case calls onLoad with the event types to
// record, usually builds the graph, acts on the VM, often from the worker thread, and then reads
// the events back through rec. Dumps mostly go through requestDump, which decodes the raw buffer
// while shapeOf supplies the class layout. Cases about waiting use further threads, and one of
// them holds events back with a gate.
uint64_t u(const void* p) { return reinterpret_cast<uint64_t>(p); }

class SimVmHeap : public SimVmTest {
 protected:
  void SetUp() override {
    SimVmTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so this one has to stop
    // by itself before it uses vm.
    if (HasFatalFailure()) return;
    ClassSpec itf;
    itf.name = "demo/Priced";
    itf.superName = "";
    priced = vm->declareClass(itf);
    ClassSpec decl;
    decl.name = "demo/Item";
    decl.superName = "";
    decl.interfaces = {"demo/Priced"};
    // Fields are addressed by position later: value 0 of an instance is next and value 1 is price.
    // Reordering these lists changes both buildHeap and the expected dump bytes.
    decl.staticFields = {{"count", "I"}, {"first", "Ldemo/Item;"}, {"total", "J"}};
    decl.instanceFields = {{"next", "Ldemo/Item;"}, {"price", "S"}};
    item = vm->declareClass(decl);
    ASSERT_NE(item, nullptr);
    worker = &vm->startThread({"worker"});
  }

  // What CLASS_LOAD tells the decoder about a class.
  bool shapeOf(uint64_t id, decode::ClassShape* shape) {
    std::vector<SimClass*> known = {priced, item};
    known.insert(known.end(), more.begin(), more.end());
    for (SimClass* c : known) {
      if (u(c->id()) != id) continue;
      shape->interfaces = static_cast<int>(c->decl().interfaces.size());
      // Types are appended in declaration order, for demo/Item int, object, long, so the shape
      // passed in has to start empty.
      for (const FieldSpec& f : c->decl().staticFields) shape->staticTypes.push_back(basicTypeOf(f.signature));
      return true;
    }
    return false;
  }

  // Requests a dump on the worker thread, checks the one event it must produce and returns the
  // decoded records. It uses EXPECT because gtest's fatal assertions need a void function; callers
  // therefore check the size of the result before they index it.
  std::vector<decode::HeapRecord> requestDump(jint level) {
    JVMPI_HeapDumpArg arg{level};
    size_t before = rec->count(JVMPI_EVENT_HEAP_DUMP);
    worker->run([&](SimThread&) { EXPECT_EQ(rec->request(JVMPI_EVENT_HEAP_DUMP, &arg), JVMPI_SUCCESS); });
    auto dumps = rec->eventsOf(JVMPI_EVENT_HEAP_DUMP);
    EXPECT_EQ(dumps.size(), before + 1);
    std::vector<decode::HeapRecord> records;
    // Without a new event, back() would read an empty vector or an older dump.
    if (dumps.size() != before + 1) return records;
    const recorder::Event& e = dumps.back();
    EXPECT_TRUE(e.requested);
    EXPECT_TRUE(e.insideRequest);
    EXPECT_EQ(e.env, worker->env());
    EXPECT_EQ(e.kind, level);
    EXPECT_EQ(e.numTraces, static_cast<jint>(vm->liveThreads().size()));
    std::string error;
    EXPECT_TRUE(decode::heapDump(e.buffer, level, [this](uint64_t id, decode::ClassShape* s) { return shapeOf(id, s); },
                                 &records, &error))
        << error;
    return records;
  }

  // Loads the classes and builds: a -> b (instances), an Item[2] holding a,
  // a short[3] and a JNI-global and a frame root.
  void buildHeap() {
    worker->run([&](SimThread& t) {
      t.loadClass(*priced);
      t.loadClass(*item);
      a = t.allocate(*item);
      b = t.allocate(*item);
      array = t.allocateArray(JVMPI_CLASS, 2, item);
      shorts = t.allocateArray(JVMPI_SHORT, 3);
    });
    vm->heap().setValue(a, 0, Value::object(b));
    // The two bytes differ, so a swapped byte order shows up: 0x1234 must come out as 12 34.
    vm->heap().setValue(a, 1, Value::of(0x1234));
    vm->heap().setValue(array, 0, Value::object(a));
    for (size_t i = 0; i < 3; ++i) vm->heap().setValue(shorts, i, Value::of(0x100 + i));
    item->setStatic(0, Value::of(7));
    item->setStatic(1, Value::object(a));
    item->setStatic(2, Value::of(0x0102030405060708ull));
    vm->heap().addRoot({JVMPI_GC_ROOT_JNI_GLOBAL, a, nullptr, 0, reinterpret_cast<jobjectID>(0x7770)});
    vm->heap().addRoot({JVMPI_GC_ROOT_JAVA_FRAME, b, worker->env(), 3, nullptr});
  }

  SimClass* priced = nullptr;
  SimClass* item = nullptr;
  std::vector<SimClass*> more;  // further classes a case declares
  SimThread* worker = nullptr;
  jobjectID a = nullptr, b = nullptr, array = nullptr, shorts = nullptr;
};

TEST_F(SimVmHeap, AllocationsPostTheirClassKindAndSize) {
  // Event type 4 is OBJECT_ALLOC, which has to be on before buildHeap runs.
  onLoad("events=4");
  buildHeap();
  auto allocs = rec->eventsOf(JVMPI_EVENT_OBJECT_ALLOC);
  ASSERT_EQ(allocs.size(), 4u);
  struct Expected {
    jobjectID object;
    jobjectID cls;
    jint kind;
    jint size;
  };
  // The sizes fit a 16-byte header and rounding up to 8: the Item[2] takes 16 + 2 * 8 = 32, the
  // short[3] takes 16 + 3 * 2 = 22 and becomes 24. A primitive array has no class, hence the null.
  const Expected expected[] = {{a, item->id(), JVMPI_NORMAL_OBJECT, 32},  // 16 + 8 + 2, aligned
                               {b, item->id(), JVMPI_NORMAL_OBJECT, 32},
                               {array, item->id(), JVMPI_CLASS, 32},
                               {shorts, nullptr, JVMPI_SHORT, 24}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(allocs[i].object, expected[i].object);
    EXPECT_EQ(allocs[i].object2, expected[i].cls);
    EXPECT_EQ(allocs[i].kind, expected[i].kind);
    EXPECT_EQ(allocs[i].size, expected[i].size);
    EXPECT_EQ(allocs[i].env, worker->env());
  }
}

TEST_F(SimVmHeap, FreeAndMoveHappenInsideAGcCycle) {
  // These are OBJECT_FREE, OBJECT_MOVE, GC_START and GC_FINISH. Allocations are left out, so
  // buildHeap adds nothing to the six events expected below.
  onLoad("events=5:6:60:61");
  buildHeap();
  jobjectID moved = nullptr;
  worker->run([&](SimThread&) {
    // The caller picks what is freed: b goes although a still refers to it and a frame root names
    // it.
    vm->collect({b});
    moved = vm->move(a, 3);
  });
  ASSERT_NE(moved, nullptr);
  auto events = rec->events();
  const jint order[] = {JVMPI_EVENT_GC_START, JVMPI_EVENT_OBJECT_FREE, JVMPI_EVENT_GC_FINISH,
                        JVMPI_EVENT_GC_START, JVMPI_EVENT_OBJECT_MOVE, JVMPI_EVENT_GC_FINISH};
  ASSERT_EQ(events.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(events[i].type, order[i]) << i;
    EXPECT_EQ(events[i].env, worker->env()) << i;
  }
  EXPECT_EQ(events[1].object, b);
  EXPECT_EQ(events[4].object, a);
  EXPECT_EQ(events[4].object2, moved);
  EXPECT_EQ(events[4].kind, 3);
  EXPECT_FALSE(vm->heap().contains(b));
  EXPECT_FALSE(vm->heap().contains(a));
  // References to the moved object follow it.
  EXPECT_EQ(vm->heap().get(array).values[0].ref, moved);
  // An id the heap does not hold cannot be moved and yields null.
  EXPECT_EQ(vm->move(reinterpret_cast<jobjectID>(0x42)), nullptr);
}

TEST_F(SimVmHeap, LevelTwoDumpHoldsClassesObjectsValuesAndRoots) {
  onLoad("");
  buildHeap();
  std::vector<decode::HeapRecord> r = requestDump(JVMPI_DUMP_LEVEL_2);
  // priced, item, a, b, array, shorts, 2 declared roots, 2 thread roots (main, worker).
  ASSERT_EQ(r.size(), 10u);
  // Records come in a fixed order: loaded classes, objects in allocation order, declared roots,
  // thread roots. The indexes below depend on it.
  EXPECT_EQ(r[0].tag, JVMPI_GC_CLASS_DUMP);
  EXPECT_EQ(r[0].id, u(priced->id()));
  EXPECT_EQ(r[1].tag, JVMPI_GC_CLASS_DUMP);
  EXPECT_EQ(r[1].id, u(item->id()));
  EXPECT_EQ(r[1].classId, 0u);  // no super class
  EXPECT_EQ(r[1].instanceSize, 32u);
  EXPECT_EQ(r[1].interfaces, std::vector<uint64_t>{u(priced->id())});
  // Statics: int 7, a, long 0x0102030405060708, big-endian values.
  std::vector<uint8_t> statics = {0, 0, 0, 7};
  uint64_t aid = u(a);
  uint8_t idBytes[8];
  // The id is copied in the host's own byte order, unlike the numbers around it. It takes 8 bytes,
  // so the statics come to 4 + 8 + 8 = 20.
  std::memcpy(idBytes, &aid, 8);
  statics.insert(statics.end(), idBytes, idBytes + 8);
  for (int i = 1; i <= 8; ++i) statics.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(r[1].values, statics);

  EXPECT_EQ(r[2].tag, JVMPI_GC_INSTANCE_DUMP);
  EXPECT_EQ(r[2].id, u(a));
  EXPECT_EQ(r[2].classId, u(item->id()));
  std::vector<uint8_t> fields;
  uint64_t bid = u(b);
  std::memcpy(idBytes, &bid, 8);
  fields.insert(fields.end(), idBytes, idBytes + 8);
  // price follows next without padding, giving 8 + 2 = 10 bytes.
  fields.push_back(0x12);
  fields.push_back(0x34);
  EXPECT_EQ(r[2].values, fields);
  EXPECT_EQ(r[3].id, u(b));

  EXPECT_EQ(r[4].tag, JVMPI_GC_OBJ_ARRAY_DUMP);
  EXPECT_EQ(r[4].id, u(array));
  EXPECT_EQ(r[4].classId, u(item->id()));
  EXPECT_EQ(r[4].elements, (std::vector<uint64_t>{u(a), 0}));

  EXPECT_EQ(r[5].tag, JVMPI_GC_PRIM_ARRAY_DUMP);
  EXPECT_EQ(r[5].count, 3u);
  EXPECT_EQ(r[5].elementType, JVMPI_SHORT);
  // These are 0x100, 0x101 and 0x102 at two bytes each, high byte first.
  EXPECT_EQ(r[5].values, (std::vector<uint8_t>{1, 0, 1, 1, 1, 2}));

  EXPECT_EQ(r[6].tag, JVMPI_GC_ROOT_JNI_GLOBAL);
  EXPECT_EQ(r[6].id, u(a));
  EXPECT_EQ(r[6].globalRef, 0x7770u);
  EXPECT_EQ(r[7].tag, JVMPI_GC_ROOT_JAVA_FRAME);
  EXPECT_EQ(r[7].env, u(worker->env()));
  EXPECT_EQ(r[7].depth, 3u);
  EXPECT_EQ(r[8].tag, JVMPI_GC_ROOT_THREAD_OBJ);
  EXPECT_EQ(r[8].id, u(vm->mainThread().objectId()));
  EXPECT_EQ(r[8].env, u(vm->mainThread().env()));
  EXPECT_EQ(r[9].id, u(worker->objectId()));
  EXPECT_EQ(r[9].env, u(worker->env()));
}

// Level 1 has as many records as level 2, but numbers are dropped: item's statics shrink from 20
// bytes to the 8 of first, and a's fields from 10 to the 8 of next. A primitive array keeps its
// length and loses its contents.
TEST_F(SimVmHeap, LevelOneDumpKeepsOnlyReferencesAmongTheValues) {
  onLoad("");
  buildHeap();
  std::vector<decode::HeapRecord> r = requestDump(JVMPI_DUMP_LEVEL_1);
  ASSERT_EQ(r.size(), 10u);
  uint64_t aid = u(a), bid = u(b);
  std::vector<uint8_t> onlyA(8), onlyB(8);
  std::memcpy(onlyA.data(), &aid, 8);
  std::memcpy(onlyB.data(), &bid, 8);
  EXPECT_EQ(r[1].values, onlyA);  // the object-typed static
  EXPECT_EQ(r[2].values, onlyB);  // the object-typed field
  EXPECT_EQ(r[5].tag, JVMPI_GC_PRIM_ARRAY_DUMP);
  EXPECT_EQ(r[5].count, 3u);
  EXPECT_TRUE(r[5].values.empty());
}

// Level 0 has no roots, so only the two classes and four objects remain. Its tag holds the
// object's kind instead of a record tag, and a class counts as a normal object.
TEST_F(SimVmHeap, LevelZeroDumpListsKindAndIdentityOfEveryObject) {
  onLoad("");
  buildHeap();
  std::vector<decode::HeapRecord> r = requestDump(JVMPI_DUMP_LEVEL_0);
  const std::pair<int, jobjectID> expected[] = {{JVMPI_NORMAL_OBJECT, priced->id()}, {JVMPI_NORMAL_OBJECT, item->id()},
                                                {JVMPI_NORMAL_OBJECT, a},            {JVMPI_NORMAL_OBJECT, b},
                                                {JVMPI_CLASS, array},                {JVMPI_SHORT, shorts}};
  ASSERT_EQ(r.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r[i].tag, expected[i].first) << i;
    EXPECT_EQ(r[i].id, u(expected[i].second)) << i;
  }
}

TEST_F(SimVmHeap, InjectedFaultsDropOrEmptyTheDump) {
  onLoad("");
  JVMPI_HeapDumpArg arg{JVMPI_DUMP_LEVEL_1};
  // Both faults are counters used up one at a time. The first request succeeds but posts nothing,
  // the second posts an event with a null buffer, the third is normal. The lost request must not
  // use up the null-buffer fault.
  vm->faults().undeliveredRequests = 1;
  vm->faults().nullHeapDumps = 1;
  worker->run([&](SimThread&) {
    EXPECT_EQ(rec->request(JVMPI_EVENT_HEAP_DUMP, &arg), JVMPI_SUCCESS);
    EXPECT_EQ(rec->count(JVMPI_EVENT_HEAP_DUMP), 0u);
    EXPECT_EQ(rec->request(JVMPI_EVENT_HEAP_DUMP, &arg), JVMPI_SUCCESS);
    EXPECT_EQ(rec->request(JVMPI_EVENT_HEAP_DUMP, &arg), JVMPI_SUCCESS);
  });
  auto dumps = rec->eventsOf(JVMPI_EVENT_HEAP_DUMP);
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_TRUE(dumps[0].bufferNull);
  EXPECT_FALSE(dumps[1].bufferNull);
  EXPECT_TRUE(dumps[1].buffer.size() > 0);  // the two thread roots
  // Levels run from 0 to 2, so 3 is refused.
  JVMPI_HeapDumpArg bad{3};
  EXPECT_EQ(vm->jvmpi()->RequestEvent(JVMPI_EVENT_HEAP_DUMP, &bad), JVMPI_FAIL);
}

TEST_F(SimVmHeap, ClassDumpCarriesLoaderAndPrimitivePoolEntries) {
  onLoad("");
  ClassSpec decl;
  decl.name = "demo/Loaded";
  decl.superName = "";
  decl.classLoader = reinterpret_cast<jobjectID>(0x4440);
  decl.constantPoolRefs = {{3, reinterpret_cast<jobjectID>(0x5550)}};
  // int, long, boolean and a type without a value.
  decl.constantPoolValues = {{4, JVMPI_INT, 9}, {5, JVMPI_LONG, 10}, {6, JVMPI_BOOLEAN, 1}, {7, 0, 0}};
  SimClass* loaded = vm->declareClass(decl);
  ASSERT_NE(loaded, nullptr);
  // Needed before the dump is requested, because shapeOf answers false for a class that is neither
  // priced, item nor in more.
  more.push_back(loaded);
  worker->run([&](SimThread& t) { t.loadClass(*loaded); });
  std::vector<decode::HeapRecord> r = requestDump(JVMPI_DUMP_LEVEL_1);
  // priced and item are declared but not loaded here, so they have no record.
  ASSERT_EQ(r.size(), 3u);  // the class and the two thread roots
  EXPECT_EQ(r[0].loader, 0x4440u);
  EXPECT_EQ(r[0].pool, (std::vector<std::pair<uint16_t, uint64_t>>{{3, 0x5550}}));
  // Only index and type are compared, not the values 9, 10 and 1. The entry with type 0 still has
  // to appear.
  EXPECT_EQ(r[0].primitivePool,
            (std::vector<std::pair<uint16_t, int>>{{4, JVMPI_INT}, {5, JVMPI_LONG}, {6, JVMPI_BOOLEAN}, {7, 0}}));
}

TEST_F(SimVmHeap, AClassLoadedWithoutEventsIsInTheDumpOnly) {
  onLoad("events=all");
  // Every event type is on, so the zero counts below come from this call and not from the
  // recorder's filter.
  vm->loadWithoutEvents(*item);
  EXPECT_TRUE(item->loaded());
  EXPECT_EQ(rec->count(JVMPI_EVENT_CLASS_LOAD), 0u);
  EXPECT_EQ(rec->count(JVMPI_EVENT_CLASS_LOAD_HOOK), 0u);
  std::vector<decode::HeapRecord> r = requestDump(JVMPI_DUMP_LEVEL_1);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0].tag, JVMPI_GC_CLASS_DUMP);
  EXPECT_EQ(r[0].id, u(item->id()));
}

TEST_F(SimVmHeap, CutFaultShortensTheNextDumpOnly) {
  onLoad("");
  buildHeap();
  JVMPI_HeapDumpArg arg{JVMPI_DUMP_LEVEL_1};
  ASSERT_TRUE(vm->faults().apply("heap-dump-cut=5"));
  // These requests bypass requestDump, which would fail to decode a buffer cut to 5 bytes, too
  // short for even one 8-byte id.
  worker->run([&](SimThread&) {
    EXPECT_EQ(rec->request(JVMPI_EVENT_HEAP_DUMP, &arg), JVMPI_SUCCESS);
    EXPECT_EQ(rec->request(JVMPI_EVENT_HEAP_DUMP, &arg), JVMPI_SUCCESS);
  });
  auto dumps = rec->eventsOf(JVMPI_EVENT_HEAP_DUMP);
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_EQ(dumps[0].buffer.size(), 5u);
  EXPECT_GT(dumps[1].buffer.size(), 5u);
}

TEST_F(SimVmHeap, UnrequestedDumpAndListingOfWhatTheBufferHolds) {
  onLoad("");
  buildHeap();
  const char* tmp = std::getenv("TMPDIR");
  // The process id keeps test processes that run at the same time from sharing one listing.
  const std::string path = std::string(tmp ? tmp : "/tmp") + "/simvm-listing-" + std::to_string(getpid());
  vm->setDumpListing(path);
  worker->run([&](SimThread&) { vm->postHeapDump(JVMPI_DUMP_LEVEL_1); });
  auto dumps = rec->eventsOf(JVMPI_EVENT_HEAP_DUMP);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_FALSE(dumps[0].requested);
  std::ifstream in(path);
  std::vector<std::string> lines;
  // Only the first word is kept, the record's kind. On a line without a space find returns npos,
  // and substr then keeps the whole line.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(lines, (std::vector<std::string>{"class", "class", "instance", "instance", "object-array",
                                             "primitive-array", "root", "root", "root", "root", "end"}));
  std::remove(path.c_str());
}

TEST_F(SimVmHeap, DisableGcNestsAndHoldsCollectionsBack) {
  onLoad("events=5");
  buildHeap();
  JVMPI_Interface* jvmpi = vm->jvmpi();
  // Disables nest: the depth is 2 here, 1 after the first EnableGC, and only at 0 may the waiting
  // collection run.
  jvmpi->DisableGC();
  jvmpi->DisableGC();
  EXPECT_EQ(vm->gcDisableDepth(), 2);
  // launch::async forces a real thread. With a deferred future the collection would not start, and
  // wait_for would answer deferred instead of timeout.
  auto collecting = std::async(std::launch::async, [&] { worker->run([&](SimThread&) { vm->collect({b}); }); });
  jvmpi->EnableGC();
  EXPECT_EQ(collecting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(rec->count(JVMPI_EVENT_OBJECT_FREE), 0u);
  // RunGC has to return here: this thread still owes the second EnableGC, so waiting for it would
  // block forever.
  jvmpi->RunGC();  // counted, but no collection while disabled
  EXPECT_EQ(vm->runGcCount(), 1);
  jvmpi->EnableGC();
  collecting.wait();
  EXPECT_EQ(vm->gcDisableDepth(), 0);
  EXPECT_EQ(rec->count(JVMPI_EVENT_OBJECT_FREE), 1u);

  // Nothing holds collections back now, so RunGC frees what was marked. b was freed earlier, which
  // puts a at index 1.
  vm->heap().markGarbage(a);
  jvmpi->RunGC();
  EXPECT_EQ(vm->runGcCount(), 2);
  auto frees = rec->eventsOf(JVMPI_EVENT_OBJECT_FREE);
  ASSERT_EQ(frees.size(), 2u);
  EXPECT_EQ(frees[1].object, a);
}

// A gate in front of the recorder's event handler: events of one type wait
// on it until the test opens it.
struct EventGate {
  // The members are static because NotifyEvent is a plain function pointer with no room for a
  // context.
  static inline std::atomic<jint> type{0};
  static inline std::atomic<bool> open{false};
  static inline std::atomic<int> waiting{0};
  static inline void (*next)(JVMPI_Event*) = nullptr;
  static void JNICALL notify(JVMPI_Event* event) {
    // The requested bit is masked off so that requested events of this type are held too.
    if ((event->event_type & ~JVMPI_REQUESTED_EVENT) == type.load()) {
      // Raised before the spin, so a test that sees it non-zero knows that a thread is inside the
      // callback.
      ++waiting;
      while (!open.load()) std::this_thread::yield();
    }
    next(event);
  }
  // Resets the gate and puts it in front of the current handler. That handler must be restored
  // before a second install; otherwise next would be notify itself, and it would call itself
  // without end.
  static void install(JVMPI_Interface* jvmpi, jint eventType) {
    type = eventType;
    open = false;
    waiting = 0;
    next = jvmpi->NotifyEvent;
    jvmpi->NotifyEvent = notify;
  }
};

// The world stops for a collection: a cycle waits for a thread inside an
// event callback, and DisableGC waits for a running cycle.
TEST_F(SimVmHeap, ACollectionWaitsForCallbacksAndDisableGcForACollection) {
  onLoad("events=4:5:60:61");
  buildHeap();
  JVMPI_Interface* jvmpi = vm->jvmpi();
  // Installed after buildHeap, whose own allocations would otherwise stop at the closed gate and
  // hang the test.
  EventGate::install(jvmpi, JVMPI_EVENT_OBJECT_ALLOC);
  auto allocating = std::async(std::launch::async, [&] { worker->run([&](SimThread& self) { self.allocate(*item); }); });
  while (EventGate::waiting.load() == 0) std::this_thread::yield();
  auto collecting = std::async(std::launch::async, [&] { vm->collect({b}); });
  EXPECT_EQ(collecting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // GC_START is not gated, so a count of zero means that the cycle has not begun at all.
  EXPECT_EQ(rec->count(JVMPI_EVENT_GC_START), 0u);
  EventGate::open = true;
  allocating.wait();
  collecting.wait();
  EXPECT_EQ(rec->count(JVMPI_EVENT_OBJECT_FREE), 1u);

  jvmpi->NotifyEvent = EventGate::next;
  EventGate::install(jvmpi, JVMPI_EVENT_OBJECT_FREE);
  // This cycle stops halfway, inside the callback that reports a as freed.
  auto freeing = std::async(std::launch::async, [&] { vm->collect({a}); });
  while (EventGate::waiting.load() == 0) std::this_thread::yield();
  auto disabling = std::async(std::launch::async, [&] { jvmpi->DisableGC(); });
  EXPECT_EQ(disabling.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // A DisableGC that is still waiting does not count yet, so the depth stays 0 until the cycle
  // ends.
  EXPECT_EQ(vm->gcDisableDepth(), 0);
  EventGate::open = true;
  freeing.wait();
  disabling.wait();
  EXPECT_EQ(vm->gcDisableDepth(), 1);
  jvmpi->EnableGC();
  jvmpi->NotifyEvent = EventGate::next;
}

TEST_F(SimVmHeap, UnbalancedEnableGcIsAProblem) {
  expectNoProblems = false;
  onLoad("");
  vm->jvmpi()->EnableGC();
  // The extra call is reported and otherwise has no effect, so the depth does not drop to -1.
  EXPECT_EQ(vm->gcDisableDepth(), 0);
  ASSERT_EQ(vm->problems().size(), 1u);
  EXPECT_NE(vm->problems()[0].find("EnableGC"), std::string::npos);
}

TEST_F(SimVmHeap, RequestedAllocationNamesALiveObject) {
  onLoad("");
  buildHeap();
  worker->run([&](SimThread&) {
    // The argument is the object's id itself. The event arrives although onLoad enabled no type,
    // and the unknown id 0x99 fails without posting one, which leaves a single event.
    EXPECT_EQ(rec->request(JVMPI_EVENT_OBJECT_ALLOC, shorts), JVMPI_SUCCESS);
    EXPECT_EQ(rec->request(JVMPI_EVENT_OBJECT_ALLOC, reinterpret_cast<void*>(0x99)), JVMPI_FAIL);
  });
  auto allocs = rec->eventsOf(JVMPI_EVENT_OBJECT_ALLOC);
  ASSERT_EQ(allocs.size(), 1u);
  EXPECT_TRUE(allocs[0].requested);
  EXPECT_EQ(allocs[0].object, shorts);
  EXPECT_EQ(allocs[0].kind, JVMPI_SHORT);
}

}  // namespace
}  // namespace simvm
