// The live registry in the simulated VM: class loads and unloads, method ids
// resolved through one requested class load, moved class objects, pseudo
// records, the remembered special methods and the telemetry counters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LiveRegistryFixture.h"
#include "shared/ClassData.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/MethodDesc.h"
#include "shared/SessionConfig.h"

namespace {

using namespace classregtest;
using Helper = LiveClassProfilingHelper;
using simvm::SimClass;

// The two pseudo classes exist as soon as the registry does, with no class load behind them. They
// carry no load information, and a class method record that does not exist is sent as id 0.
TEST_F(LiveRegistry, BeforeAnyClassLoadOnlyThePseudoClassesAreDescribed) {
  Descriptions d = getClasses(registry);
  EXPECT_TRUE(d.methods.empty());
  ASSERT_EQ(classNames(d),
            (std::vector<std::string>{"_kelmorant_annotation_class", "_kelmorant_cumul_class"}));
  EXPECT_EQ(d.classes[0].kind, 50u);
  EXPECT_EQ(d.classes[1].kind, 80u);
  EXPECT_FALSE(d.classes[0].hasLoadInformation);
  EXPECT_EQ(d.classes[0].classMethodId, 0u);
  // Each request sends what is new or changed since the last one, so asking again at once yields
  // nothing.
  EXPECT_TRUE(getClasses(registry).classes.empty());
}

TEST_F(LiveRegistry, ClassLoadRegistersTheClassWithItsPseudoRecordsOnly) {
  SimClass* shop = declare("demo/Shop", {{"serve", "(I)V", 1, 2}, {"<init>", "()V", 3, 4}},
                           {{"count", "J"}, {"INSTANCE", "Ldemo/Shop;"}},
                           {{"price", "D"}, {"tags", "[Ljava/lang/String;"}, {"open", "Z"}});
  // Takes the pseudo classes out of the way, so that the next request holds just what the load
  // adds.
  getClasses(registry);
  load(shop);
  ClassData* record = Helper::getClassData(shop->id());
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->className, "demo.Shop");
  EXPECT_EQ(record->numMethods, 2);
  // The load stores the number of methods but makes no record for them; that waits until an id is
  // first looked up.
  EXPECT_EQ(Helper::_methodIdToMethodDesc->get(shop->method("serve")->id()), nullptr);
  EXPECT_TRUE(recordsNamed("serve").empty());
  ASSERT_NE(record->classMethodDesc, nullptr);
  // The class's pseudo record belongs to the shared cumulation class and not to the class it
  // stands for.
  EXPECT_EQ(record->classMethodDesc->classData, Helper::cumulationClassData);
  ASSERT_NE(record->packageMethodDesc, nullptr);
  EXPECT_STREQ(record->packageMethodDesc->methodName, "demo");

  Descriptions d = getClasses(registry);
  EXPECT_EQ(methodNames(d), (std::vector<std::string>{"demo.Shop ()V", "demo ()V"}));
  EXPECT_EQ(d.methods[0].id, idOf(record->classMethodDesc));
  EXPECT_EQ(d.methods[0].classId, idOf(Helper::cumulationClassData));
  ASSERT_EQ(d.classes.size(), 1u);
  const frontend::ClassDescription& c = d.classes[0];
  EXPECT_EQ(c.id, idOf(record));
  EXPECT_EQ(c.name, "demo.Shop");
  EXPECT_EQ(c.kind, 0u);
  EXPECT_FALSE(c.displayName);
  EXPECT_EQ(c.classMethodId, idOf(record->classMethodDesc));
  EXPECT_EQ(c.packageMethodId, idOf(record->packageMethodDesc));
  EXPECT_EQ(c.displayMethodId, 0u);
  ASSERT_TRUE(c.hasLoadInformation);
  ASSERT_EQ(c.staticFields.size(), 2u);
  EXPECT_EQ(c.staticFields[0].name, "count");
  EXPECT_EQ(c.staticFields[0].type, 11);
  EXPECT_EQ(c.staticFields[1].signature, "Ldemo/Shop;");
  EXPECT_EQ(c.staticFields[1].type, 2);
  ASSERT_EQ(c.instanceFields.size(), 3u);
  // D, an array and Z give 7, 2 and 4, the same codes as in the type table.
  EXPECT_EQ(c.instanceFields[0].type, 7);
  EXPECT_EQ(c.instanceFields[1].type, 2);
  EXPECT_EQ(c.instanceFields[2].type, 4);
  EXPECT_EQ(c.superClassId, 0u);
  EXPECT_FALSE(c.unloaded);
  EXPECT_TRUE(getClasses(registry).empty());
}

TEST_F(LiveRegistry, PackagesAreSharedAndTheDefaultPackageHasItsName) {
  SimClass* a = declare("demo/A", {});
  SimClass* b = declare("demo/B", {});
  SimClass* main = declare("Main", {});
  SimClass* array = declare("[Ljava/lang/String;", {});
  for (SimClass* c : {a, b, main, array}) load(c);
  // Pointer equality: both classes refer to one package record, so what is stored there is shared.
  EXPECT_EQ(Helper::getClassData(a->id())->packageMethodDesc, Helper::getClassData(b->id())->packageMethodDesc);
  EXPECT_STREQ(Helper::getClassData(main->id())->packageMethodDesc->methodName, "[default package]");
  ClassData* strings = Helper::getClassData(array->id());
  EXPECT_STREQ(strings->className, "[Ljava.lang.String");
  EXPECT_TRUE(strings->isObjectArray);
  // The package is whatever precedes the last dot, and for an array class that includes the
  // leading bracket and L.
  EXPECT_STREQ(strings->packageMethodDesc->methodName, "[Ljava.lang");
  EXPECT_EQ(recordsNamed("demo").size(), 1u);
  // The pseudo classes have neither class nor package records.
  EXPECT_EQ(Helper::cumulationClassData->classMethodDesc, nullptr);
  EXPECT_EQ(Helper::annotationClassData->packageMethodDesc, nullptr);
}

TEST_F(LiveRegistry, ClassNamesLoseTheLeadingLOnlyInDescriptorForm) {
  // The L is removed when a semicolon closes the descriptor, and the name ends there, so Lx;tail
  // gives x. Without the semicolon LinkedListDemo keeps its first letter, and names that start
  // with a bracket keep both the L and what precedes it.
  const std::pair<const char*, const char*> names[] = {
      {"LinkedListDemo", "LinkedListDemo"}, {"Ldemo/Shop;", "demo.Shop"},
      {"demo/Shop", "demo.Shop"}, {"[Ljava/lang/String;", "[Ljava.lang.String"}, {"[I", "[I"},
      {"Lx;tail", "x"}};
  for (const auto& n : names) {
    char* dotted = Helper::toDottedClassName(n.first);
    EXPECT_STREQ(dotted, n.second) << n.first;
    // The result is a new array that belongs to the caller.
    delete[] dotted;
  }
}

TEST_F(LiveRegistry, AnUnknownMethodIdCostsOneRequestedClassLoad) {
  SimClass* shop = declare("demo/Shop", {{"serve", "(I)V", 1, 2}, {"close", "()V", 3, 4}});
  load(shop);
  ClassData* record = Helper::getClassData(shop->id());
  // Cleared so that the counts below belong to the lookup alone and not to the class load before
  // it.
  vm->log().clear();
  MethodDesc* serve = registry->getMethodDesc(shop->method("serve")->id(), nullptr, true);
  ASSERT_NE(serve, nullptr);
  EXPECT_STREQ(serve->methodName, "serve");
  EXPECT_STREQ(serve->methodSignature, "(I)V");
  EXPECT_EQ(serve->classData, record);
  EXPECT_EQ(calls("GetMethodClass"), 1u);
  ASSERT_EQ(calls("RequestEvent"), 1u);
  EXPECT_EQ(vm->log().named("RequestEvent")[0].arg(0), JVMPI_EVENT_CLASS_LOAD);
  EXPECT_EQ(calls("DisableGC"), 1u);
  EXPECT_EQ(calls("EnableGC"), 1u);
  // GC is disabled just while the VM names the class.
  std::vector<std::string> order;
  // The log holds other calls as well, so it is reduced to the five whose order matters.
  for (const simvm::LogEntry& e : vm->log().entries()) {
    if (e.name == "DisableGC" || e.name == "GetMethodClass" || e.name == "EnableGC" ||
        e.name == "RequestEvent" || e.name == "CLASS_LOAD") {
      order.push_back(e.name);
    }
  }
  // CLASS_LOAD stands before RequestEvent because the VM delivers the requested event while the
  // request is still running. GC is enabled again before that. It is held off for GetMethodClass
  // because class ids can change when the collector moves objects.
  EXPECT_EQ(order, (std::vector<std::string>{"DisableGC", "GetMethodClass", "EnableGC", "CLASS_LOAD",
                                             "RequestEvent"}));
  // The requested load registered every method; the class record stays one.
  MethodDesc* close = registry->getMethodDesc(shop->method("close")->id(), nullptr, true);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->classData, record);
  // Still 1: the first lookup registered all methods of the class, so close is found in the table.
  EXPECT_EQ(calls("GetMethodClass"), 1u);
  EXPECT_EQ(registry->getMethodDesc(shop->method("serve")->id(), nullptr, true), serve);
  int shops = 0;
  // The comparison adds 0 or 1; a requested load of a known class must not add a second record.
  for (ClassData* c : registry->getClassDataList()) shops += std::string(c->className) == "demo.Shop";
  EXPECT_EQ(shops, 1);
}

TEST_F(LiveRegistry, ARequestedLoadOfAClassNeverSeenMakesItsRecord) {
  SimClass* early = declare("boot/Early", {{"run", "()V", 1, 2}});
  // No load event has been posted for this class, so the record can come from the requested one
  // alone.
  MethodDesc* run = registry->getMethodDesc(early->method("run")->id(), nullptr, true);
  ASSERT_NE(run, nullptr);
  ClassData* record = Helper::getClassData(early->id());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(run->classData, record);
  EXPECT_STREQ(record->className, "boot.Early");
  // A class first seen through a request is counted like any other.
  EXPECT_EQ(Helper::numUnfilteredClasses, 1);
}

TEST_F(LiveRegistry, AnIdThatStaysUnresolvedIsAskedForOnceUntilTheNextClassEvent) {
  SimClass* shop = declare("demo/Shop", {{"serve", "()V", 1, 2}});
  // Makes the VM swallow one request, so the first lookup fails although the class exists.
  vm->faults().undeliveredRequests = 1;
  const jmethodID serveId = shop->method("serve")->id();
  EXPECT_EQ(registry->getMethodDesc(serveId, nullptr, true), nullptr);
  // The failure is remembered, so the second lookup makes no VM call at all.
  EXPECT_EQ(registry->getMethodDesc(serveId, nullptr, true), nullptr);
  EXPECT_EQ(calls("RequestEvent"), 1u);
  EXPECT_EQ(calls("GetMethodClass"), 1u);
  // An id the VM names no class for is remembered the same way.
  EXPECT_EQ(registry->getMethodDesc(methodId(0x5eed), nullptr, true), nullptr);
  EXPECT_EQ(registry->getMethodDesc(methodId(0x5eed), nullptr, true), nullptr);
  // One more call for the id without a class. RequestEvent stays at 1, because without a class
  // there is nothing to request.
  EXPECT_EQ(calls("GetMethodClass"), 2u);
  EXPECT_EQ(calls("RequestEvent"), 1u);
  // Any class load forgets the remembered failures, even that of an unrelated class. The next
  // lookup asks again, and this time the event arrives.
  load(declare("demo/Other", {}));
  ASSERT_NE(registry->getMethodDesc(serveId, nullptr, true), nullptr);
  EXPECT_EQ(calls("RequestEvent"), 2u);
}

TEST_F(LiveRegistry, TwoThreadsMissingOneClassLeaveOneRecordPerMethod) {
  std::vector<simvm::MethodSpec> methods;
  for (int i = 0; i < 40; ++i) methods.push_back({"m" + std::to_string(i), "()V", 1, 2});
  SimClass* busy = declare("demo/Busy", methods);
  load(busy);
  simvm::SimThread& one = vm->startThread({"one"});
  simvm::SimThread& two = vm->startThread({"two"});
  std::atomic<int> ready{0};
  auto resolveAll = [&](bool forward) {
    return [&, forward](simvm::SimThread& self) {
      // Each thread waits until both have arrived, so that their first lookups have a chance to
      // overlap.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      for (int i = 0; i < 40; ++i) {
        // The threads run in opposite directions, one from m0 and the other from m39, so each
        // starts on methods the other has not asked for yet.
        const int k = forward ? i : 39 - i;
        EXPECT_NE(registry->getMethodDesc(busy->methods()[k]->id(), self.env(), true), nullptr);
      }
    };
  };
  simvm::Ticket a = one.post(resolveAll(true));
  simvm::Ticket b = two.post(resolveAll(false));
  // The time limit turns a deadlock between the threads into a failed test.
  ASSERT_TRUE(a.wait(std::chrono::seconds(30)));
  ASSERT_TRUE(b.wait(std::chrono::seconds(30)));
  for (int i = 0; i < 40; ++i) {
    std::vector<MethodDesc*> records = recordsNamed("m" + std::to_string(i));
    // If both threads handle a load of the same class, the later one must use the records that are
    // already there.
    ASSERT_EQ(records.size(), 1u) << i;
    EXPECT_EQ(Helper::_methodIdToMethodDesc->get(busy->methods()[i]->id()), records[0]);
  }
  // Both threads can miss before the first load has registered the methods, so two requests are
  // allowed; after that the table answers.
  EXPECT_LE(calls("RequestEvent"), 2u);
}

TEST_F(LiveRegistry, UnloadMarksTheClassAndResendsOnlyIt) {
  SimClass* shop = declare("demo/Shop", {{"serve", "()V", 1, 2}});
  SimClass* other = declare("demo/Other", {});
  load(shop);
  load(other);
  const jmethodID serveId = shop->method("serve")->id();
  // Resolved first so that the unload has a method id to remove.
  MethodDesc* serve = registry->getMethodDesc(serveId, nullptr, true);
  ASSERT_NE(serve, nullptr);
  ClassData* record = Helper::getClassData(shop->id());
  getClasses(registry);
  EXPECT_EQ(Helper::numUnfilteredClasses, 2);
  // Copied beforehand, to look the class up under its former id after the unload.
  const jobjectID id = shop->id();
  unload(shop);
  EXPECT_TRUE(record->isUnloaded);
  EXPECT_EQ(Helper::getClassData(id), nullptr);
  // The id is dropped from the table so that it no longer leads to a record of the unloaded class.
  EXPECT_EQ(Helper::_methodIdToMethodDesc->get(serveId), nullptr);
  EXPECT_EQ(Helper::numUnfilteredClasses, 1);
  Descriptions d = getClasses(registry);
  // The unload changes the class record alone, so the method records are not sent again.
  EXPECT_TRUE(d.methods.empty());
  ASSERT_EQ(d.classes.size(), 1u);
  EXPECT_EQ(d.classes[0].id, idOf(record));
  EXPECT_TRUE(d.classes[0].unloaded);
  // The records stay registered for the trees that refer to them.
  EXPECT_EQ(recordsNamed("serve").size(), 1u);
  // A reconnect sends everything again.
  registry->resetDifferentialDataTransfer(nullptr);
  Descriptions all = getClasses(registry);
  // The two pseudo classes, demo.Shop and demo.Other; the unloaded class is included.
  EXPECT_EQ(all.classes.size(), 4u);
  EXPECT_EQ(all.methods.size(), 4u);  // two class records, the package record, serve
}

TEST_F(LiveRegistry, DynamicInstrumentationKeepsTheMethodIdsOfUnloadedClasses) {
  SessionConfig* config = new SessionConfig();
  // Set before the class load, so that the registry works in this mode for the class's whole life.
  // The unload then leaves the method id in the table, unlike in the test above.
  config->instrumentationType = 1;
  session->setSessionConfig(config);
  SimClass* shop = declare("demo/Shop", {{"serve", "()V", 1, 2}});
  load(shop);
  MethodDesc* serve = registry->getMethodDesc(shop->method("serve")->id(), nullptr, true);
  ASSERT_NE(serve, nullptr);
  unload(shop);
  EXPECT_EQ(Helper::_methodIdToMethodDesc->get(shop->method("serve")->id()), serve);
}

TEST_F(LiveRegistry, AMovedClassObjectKeepsItsRecord) {
  SimClass* shop = declare("demo/Shop", {});
  load(shop);
  ClassData* record = Helper::getClassData(shop->id());
  const jobjectID old = shop->id();
  const jobjectID moved = vm->move(old);
  ASSERT_NE(moved, nullptr);
  ASSERT_NE(moved, old);
  // The record is found under the new id and no longer under the old one; its own classId has to
  // change along with the table.
  EXPECT_EQ(Helper::getClassData(moved), record);
  EXPECT_EQ(Helper::getClassData(old), nullptr);
  EXPECT_EQ(record->classId, moved);
  // An object that is no class changes nothing.
  const size_t before = Helper::getClassIdToClassData()->size();
  JVMPI_Event e{};
  e.event_type = JVMPI_EVENT_OBJECT_MOVE;
  e.u.obj_move.obj_id = objectId(0xabc0);
  e.u.obj_move.new_obj_id = objectId(0xdef0);
  registry->handleObjectMove(&e);
  // A move of an unknown object must not create an entry under either id.
  EXPECT_EQ(Helper::getClassIdToClassData()->size(), before);
  EXPECT_EQ(Helper::getClassData(objectId(0xdef0)), nullptr);
}

TEST_F(LiveRegistry, TheFirstSleepWaitAndObjectInitRecordsAreRemembered) {
  SimClass* thread = declare("java/lang/Thread", {{"sleep", "(J)V", 1, 2}, {"sleep", "(JI)V", 3, 4}});
  SimClass* object = declare("java/lang/Object", {{"wait", "()V", 1, 2}, {"wait", "(J)V", 3, 4},
                                                  {"<init>", "()V", 5, 6}});
  // The overloads (JI)V and wait()V are resolved first on purpose. The records expected below are
  // those with the signature (J)V, so the name alone is not enough to be remembered.
  ASSERT_NE(registry->getMethodDesc(thread->method("sleep", "(JI)V")->id(), nullptr, true), nullptr);
  ASSERT_NE(registry->getMethodDesc(object->method("wait", "()V")->id(), nullptr, true), nullptr);
  MethodDesc* sleep = registry->getMethodDesc(thread->method("sleep", "(J)V")->id(), nullptr, true);
  MethodDesc* wait = registry->getMethodDesc(object->method("wait", "(J)V")->id(), nullptr, true);
  MethodDesc* init = registry->getMethodDesc(object->method("<init>")->id(), nullptr, true);
  EXPECT_EQ(Helper::sleepMethodDesc, sleep);
  EXPECT_EQ(Helper::waitMethodDesc, wait);
  EXPECT_EQ(Helper::objectInitMethodDesc, init);
  // A later record of the same method does not replace the first.
  ClassData* threadRecord = Helper::getClassData(thread->id());
  // Same class, name and signature as the remembered record, to show that the first one is kept.
  registry->addMethodDesc(new MethodDesc(threadRecord, "sleep", 5, "(J)V", 4, registry, "java.lang.Thread"), nullptr);
  EXPECT_EQ(Helper::sleepMethodDesc, sleep);
}

TEST_F(LiveRegistry, PendingComponentNamesApplyWhenTheirClassLoads) {
  // The names are given with slashes but kept with dots, which is the form the loaded class is
  // compared in.
  Helper::rememberComponentName("demo/Bean", 7);
  Helper::rememberComponentName("demo/Other", 3);
  SimClass* bean = declare("demo/Bean", {});
  load(bean);
  ClassData* record = Helper::getClassData(bean->id());
  EXPECT_EQ(record->kind, 7);
  // Loading demo.Bean used up its entry; the one for demo.Other goes on waiting.
  ASSERT_EQ(Helper::annotatedComponentClassNames->size(), 1u);
  EXPECT_STREQ((*Helper::annotatedComponentClassNames)[0].className, "demo.Other");
  kelmorant::String key;
  // The second argument is the length of the name, nine characters.
  key.initInstance("demo.Bean", 9);
  EXPECT_EQ(Helper::classNameToClassData->get(&key), record);
  // A later registration through the Java half finds it by name.
  getClasses(registry);
  // The class is already loaded, so the kind changes at once from 7 to 9, and the record is sent
  // again.
  Helper::registerComponentType("demo.Bean", 9);
  EXPECT_EQ(record->kind, 9);
  Descriptions d = getClasses(registry);
  ASSERT_EQ(d.classes.size(), 1u);
  EXPECT_EQ(d.classes[0].kind, 9u);
  Helper::registerDisplayName("demo.Bean", "Order bean", 9);
  EXPECT_STREQ(record->displayName, "Order bean");
  EXPECT_TRUE(record->classMethodDesc->hasDisplayName);
  // The list is static and would carry the waiting entry into the next test. The name is an array
  // of its own, which clearing the list would not free.
  delete[] (*Helper::annotatedComponentClassNames)[0].className;
  Helper::annotatedComponentClassNames->clear();
}

TEST_F(LiveRegistry, WithoutComponentDetectionNoNameMapIsKept) {
  SessionConfig* config = new SessionConfig();
  config->componentDetection = false;
  session->setSessionConfig(config);
  SimClass* bean = declare("demo/Bean", {});
  load(bean);
  kelmorant::String key;
  key.initInstance("demo.Bean", 9);
  // The class is loaded, yet the map has no entry for it, so with detection switched off a null
  // here does not mean that the class is unknown.
  EXPECT_EQ(Helper::classNameToClassData->get(&key), nullptr);
}

TEST_F(LiveRegistry, TelemetryCountsEachLoadedClassOnceAndRecountsOnFilterChanges) {
  SimClass* a = declare("demo/A", {{"run", "()V", 1, 2}});
  SimClass* b = declare("other/B", {});
  load(a);
  load(b);
  // Starts at -1 so that a value that was not written could not pass for a count of 0.
  int filtered = -1;
  int unfiltered = -1;
  Helper::getTelemetryData(&filtered, &unfiltered);
  EXPECT_EQ(filtered, 0);
  EXPECT_EQ(unfiltered, 2);
  // A requested load of a known class counts nothing again.
  ASSERT_NE(registry->getMethodDesc(a->method("run")->id(), nullptr, true), nullptr);
  // Gives demo.A one filtered and other.B one unfiltered place, so the recount moves one class
  // from one counter to the other.
  std::vector<char*> filters = {const_cast<char*>("demo.")};
  registry->setFilters(filters, false, nullptr, true);
  Helper::getTelemetryData(&filtered, &unfiltered);
  EXPECT_EQ(filtered, 1);
  EXPECT_EQ(unfiltered, 1);
  // The pseudo classes never count; an unloaded class leaves its own counter.
  unload(a);
  // At the unload demo.A left the filtered counter. With the list reversed other.B is the filtered
  // class, hence 1 and 0; the unloaded demo.A is not counted again although its record still
  // exists.
  registry->setFilters(filters, true, nullptr, true);
  Helper::getTelemetryData(&filtered, &unfiltered);
  EXPECT_EQ(filtered, 1);
  EXPECT_EQ(unfiltered, 0);
  unload(b);
  Helper::getTelemetryData(&filtered, &unfiltered);
  EXPECT_EQ(filtered, 0);
  EXPECT_EQ(unfiltered, 0);
}

TEST_F(LiveRegistry, TheClassLoadHookLeavesTheBytesAlone) {
  simvm::ClassSpec decl;
  decl.name = "java/lang/Runnable";
  decl.superName = "";
  // Real class file bytes, so that the hook has a complete class to look at.
  decl.classBytes = vm->classFileBytes("java/lang/Runnable");
  // Without this check two empty arrays would compare equal and prove nothing.
  ASSERT_FALSE(decl.classBytes.empty());
  SimClass* cls = vm->declareClass(decl);
  ASSERT_NE(cls, nullptr);
  load(cls);
  SimClass::HookResult hook = cls->hookResult();
  // Shows that the hook really ran; unchanged bytes would mean little otherwise.
  EXPECT_TRUE(hook.posted);
  EXPECT_FALSE(hook.rewritten);
  EXPECT_EQ(hook.bytes, decl.classBytes);
}

TEST_F(LiveRegistry, EveryClassEventBalancesTheClassMonitor) {
  SimClass* shop = declare("demo/Shop", {{"serve", "()V", 1, 2}});
  load(shop);
  // Together with the load and the unload this covers a lookup that goes through a requested
  // event.
  registry->getMethodDesc(shop->method("serve")->id(), nullptr, true);
  unload(shop);
  size_t enters = 0;
  size_t exits = 0;
  for (const simvm::LogEntry& e : vm->log().entries()) {
    // The log text holds the monitor's name, so other monitors are left out of the count.
    if (e.text != "_kelmorant_class") continue;
    enters += e.name == "RawMonitorEnter";
    exits += e.name == "RawMonitorExit";
  }
  // Equal counts would also hold at 0 and 0, so the monitor must have been entered at least once.
  EXPECT_GT(enters, 0u);
  EXPECT_EQ(enters, exits);
}

}  // namespace
