// The class and method records: type codes, fields and reference tables,
// totals over the superclass chain, name-derived flags, the filter flags of
// method records, per-class copies and the class statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryFixtures.h"
#include "shared/ClassData.h"
#include "shared/ClassStats.h"
#include "shared/Field.h"
#include "shared/MethodDesc.h"
#include "shared/TypeUtil.h"

namespace {

using namespace classregtest;

// Each row goes through both steps: a signature character gives a type code, and the code gives a
// byte length, so 'I' becomes 10 and then 4. Objects and arrays share code 2. Void, a lower-case
// letter and the zero character fall back to 0 with length 0.
TEST(TypeUtil, SignatureCharactersToVmTypesAndLengths) {
  struct Row {
    char signature;
    int type;
    int length;
  };
  const Row rows[] = {{'L', 2, 8}, {'[', 2, 8}, {'Z', 4, 1}, {'C', 5, 2}, {'F', 6, 4},
                      {'D', 7, 8}, {'B', 8, 1}, {'S', 9, 2}, {'I', 10, 4}, {'J', 11, 8},
                      {'V', 0, 0}, {'i', 0, 0}, {'\0', 0, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(TypeUtil::sigToType(row.signature), row.type) << row.signature;
    EXPECT_EQ(TypeUtil::getTypeLength(TypeUtil::sigToType(row.signature)), row.length) << row.signature;
  }
  // Codes that no signature character yields have length 0 as well.
  EXPECT_EQ(TypeUtil::getTypeLength(3), 0);
  EXPECT_EQ(TypeUtil::getTypeLength(1), 0);
}

TEST(TypeUtil, ArrayKindsToAgentTypesAndElementLengths) {
  // The columns are the VM's array kind, the agent type and the element length in bytes. Kind 10
  // becomes agent type 8 with length 4, while getTypeLength(8) is 1: the two numberings overlap,
  // so a code must go to the length function of its own numbering. Kind 0 has a type but no
  // element length, and unknown kinds, negative ones included, give 0.
  const int kinds[][3] = {{0, 2, 0}, {2, 3, 8},  {4, 4, 1},  {8, 5, 1}, {5, 6, 2}, {9, 7, 2},
                          {10, 8, 4}, {11, 9, 8}, {6, 10, 4}, {7, 11, 8}, {1, 0, 0}, {3, 0, 0},
                          {12, 0, 0}, {-1, 0, 0}};
  for (const auto& k : kinds) {
    EXPECT_EQ(TypeUtil::jvmpiToKelmorantArray(k[0]), k[1]) << k[0];
    EXPECT_EQ(TypeUtil::getKelmorantTypeLength(static_cast<char>(k[1])), k[2]) << k[0];
  }
}

TEST(TypeUtil, GarbageCollectionRoots) {
  // The mapping is not one to one: 3 and 8 both become 54. Inputs without an entry of their own,
  // such as 9 and 255, share 51 with 0.
  const int roots[][2] = {{1, 52}, {2, 53}, {3, 54}, {8, 54}, {4, 55}, {5, 56},
                          {6, 57}, {7, 58}, {0, 51}, {255, 51}, {9, 51}};
  for (const auto& r : roots) EXPECT_EQ(TypeUtil::jvmpiToKelmorantGcRootType(r[0]), r[1]) << r[0];
}

// Writing also resets the statistics, so two calls in a row do not return the same bytes.
std::vector<uint8_t> written(ClassStats& stats) {
  CharVectorDataWriter writer(nullptr, nullptr);
  stats.write(&writer);
  return bytesOf(writer);
}

// One entry as the front end reads it: a 1 that announces a record, the class id in eight bytes
// and a four-byte count. The closing 0 is left to the caller, since it ends the whole list.
std::vector<uint8_t> statsRecord(const void* classData, uint32_t count) {
  frontend::WireWriter w;
  w.u1(1).native8(idOf(classData)).u4(count);
  return w.bytes();
}

TEST(ClassStats, SendsTheCountsSinceTheLastWrite) {
  ClassData a("a.A", 0);
  ClassStats stats;
  // With nothing counted, the list is just its end marker.
  EXPECT_EQ(written(stats), std::vector<uint8_t>{0});
  stats.add(&a, 3);
  // The count returns to 0 but the entry stays, so the class is still sent, with a count of 0. The
  // null class on the next line adds no entry.
  stats.add(&a, -3);
  stats.add(nullptr, 5);
  stats.add(&a, 0);
  std::vector<uint8_t> expected = statsRecord(&a, 0);
  expected.push_back(0);
  EXPECT_EQ(written(stats), expected);
  // The previous write took the entries along, the one with count 0 included.
  EXPECT_EQ(written(stats), std::vector<uint8_t>{0});
  // Both additions land in one entry, 7 + 2 = 9, and nothing from before the last write is added.
  stats.add(&a, 7);
  stats.add(&a, 2);
  expected = statsRecord(&a, 9);
  expected.push_back(0);
  EXPECT_EQ(written(stats), expected);
}

TEST(ClassRecord, FieldsFromTheClassLoadEvent) {
  // The lists are methods, static fields and instance fields, in that order; the final 2 is the
  // number of interfaces.
  ClassLoadEvent load("demo/Shop", objectId(0x100),
                      {{"serve", "()V", methodId(1)}, {"<init>", "()V", methodId(2)}},
                      {{"count", "I"}, {"INSTANCE", "Ldemo/Shop;"}, {"flags", "[Z"}},
                      {{"price", "D"}, {"owner", "Ljava/lang/String;"}, {"b", "B"}, {"c", "C"},
                       {"s", "S"}, {"f", "F"}, {"j", "J"}, {"z", "Z"}, {"odd", "Q"}},
                      2);
  // The cast selects the constructor that takes a session; the other tests pass a kind as the
  // second argument.
  ClassData record("demo.Shop", static_cast<ClassProfilingSession*>(nullptr));
  record.addClassLoadInformation(load.event());
  EXPECT_EQ(record.getClassId(), objectId(0x100));
  ASSERT_EQ(record.getNumMethods(), 2);
  EXPECT_EQ(record.getMethodIds()[0], methodId(1));
  EXPECT_EQ(record.getMethodIds()[1], methodId(2));
  EXPECT_EQ(record.getNumInterfaces(), 2u);
  EXPECT_TRUE(record.hasLoadInformation);
  ASSERT_EQ(record.getNumStaticFields(), 3);
  EXPECT_EQ(record.staticFields[0]->fieldType, 10);
  EXPECT_EQ(record.staticFields[1]->fieldType, 2);
  // An array field is a reference whatever its elements are, so [Z gets the same code 2 as an
  // object.
  EXPECT_EQ(record.staticFields[2]->fieldType, 2);
  EXPECT_EQ(record.getNumStaticFieldReferences(), 2u);
  // The table leads from reference number to field position: count is at 0, so the two references
  // are at 1 and 2.
  EXPECT_EQ(record.getIndexStaticReferenceToField()[0], 1u);
  EXPECT_EQ(record.getIndexStaticReferenceToField()[1], 2u);
  // Just the int counts. References are kept out of the data size and counted separately.
  EXPECT_EQ(record.getStaticDataSize(), 4u);
  // One code per instance field in declared order: D gives 7, the String 2, and so on. The unknown
  // signature Q gives 0 and takes no part in the reference count or the size.
  const char types[] = {7, 2, 8, 5, 9, 6, 11, 4, 0};
  ASSERT_EQ(record.getNumInstanceFields(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(record.instanceFields[i]->fieldType, types[i]) << i;
    EXPECT_EQ(record.instanceFields[i]->fieldIndex, 0);
  }
  EXPECT_EQ(record.getNumInstanceFieldReferences(), 1u);
  // The sum of double, byte, char, short, float, long and boolean, 26 in all. The reference owner
  // and the unknown field add nothing.
  EXPECT_EQ(record.getInstanceDataSize(), 8u + 1 + 2 + 2 + 4 + 8 + 1);
}

// C has (x: int, r: Object), its superclass B has (s: Object).
struct Chain {
  ClassData object{"java.lang.Object", 0};
  ClassData b{"p.B", 0};
  ClassData c{"p.C", 0};
  ClassLoadEvent objectLoad{"java/lang/Object", objectId(1), {}, {}, {}};
  ClassLoadEvent bLoad{"p/B", objectId(2), {}, {}, {{"s", "Ljava/lang/Object;"}, {"k", "J"}}};
  ClassLoadEvent cLoad{"p/C", objectId(3), {}, {}, {{"x", "I"}, {"r", "Ljava/lang/Object;"}}};

  Chain() {
    object.addClassLoadInformation(objectLoad.event());
    b.addClassLoadInformation(bLoad.event());
    c.addClassLoadInformation(cLoad.event());
    // The links point at members of this same object, so a Chain must not be copied or moved.
    b.setSuperClassClassData(&object);
    c.setSuperClassClassData(&b);
  }
};

TEST(ClassRecord, TotalsNumberOwnFieldsFirstThenTheSuperclasses) {
  Chain chain;
  EXPECT_EQ(chain.c.getNumTotalInstanceFieldReferences(), 2u);
  // Positions count through the chain: x is 0, r is 1, then s from the superclass is 2 and k is 3.
  // The references are therefore at 1 and 2.
  EXPECT_EQ(chain.c.getIndexTotalInstanceReferenceToField()[0], 1u);
  EXPECT_EQ(chain.c.getIndexTotalInstanceReferenceToField()[1], 2u);
  // The int x of the class itself and the long k of its superclass.
  EXPECT_EQ(chain.c.getTotalInstanceDataSize(), 4u + 8u);
  // Asking the subclass also calculated the totals of the superclass it builds on.
  EXPECT_TRUE(chain.b.totalsCalculated);
  // The reverse lookup: field position 2 is s, the second reference, so its zero-based number is
  // 1. A position that is no reference gives 0, which is also the number of the first reference,
  // so 0 alone does not tell them apart.
  EXPECT_EQ(chain.c.getTotalInstanceReferenceIndex(2), 1u);
  EXPECT_EQ(chain.c.getTotalInstanceReferenceIndex(7), 0u);
  EXPECT_EQ(chain.object.getNumTotalInstanceFieldReferences(), 0u);
  EXPECT_EQ(chain.object.getTotalInstanceDataSize(), 0u);
  EXPECT_EQ(chain.object.referentIndex, ClassData::REFERENT_NONE);
  EXPECT_EQ(chain.c.getJavaLangRefReferenceReferentIndex(), ClassData::REFERENT_NONE);
}

TEST(ClassRecord, ReferentOfReferenceAndItsSubclasses) {
  ClassData object("java.lang.Object", 0);
  ClassData reference("java.lang.ref.Reference", 0);
  // The name alone marks this class as one that has a referent; where it lies is unknown until the
  // fields arrive.
  EXPECT_EQ(reference.referentIndex, ClassData::REFERENT_UNKNOWN);
  ClassLoadEvent objectLoad("java/lang/Object", objectId(1), {}, {}, {});
  ClassLoadEvent referenceLoad("java/lang/ref/Reference", objectId(2), {}, {},
                               {{"next", "Ljava/lang/ref/Reference;"}, {"referent", "Ljava/lang/Object;"}});
  ClassLoadEvent weakLoad("java/lang/ref/WeakReference", objectId(3), {}, {},
                          {{"a", "I"}, {"o", "Ljava/lang/Object;"}});
  object.addClassLoadInformation(objectLoad.event());
  reference.addClassLoadInformation(referenceLoad.event());
  // The referent is declared second, so its position among the class's own fields is 1.
  EXPECT_EQ(reference.referentIndex, 1);
  ClassData weak("java.lang.ref.WeakReference", 0);
  weak.addClassLoadInformation(weakLoad.event());
  reference.setSuperClassClassData(&object);
  weak.setSuperClassClassData(&reference);
  // The subclass's fields a and o take positions 0 and 1, which shifts the referent from 1 to 2 +
  // 1 = 3.
  EXPECT_EQ(weak.getJavaLangRefReferenceReferentIndex(), 3);
  // Total references of the weak reference: o (1), next (2), referent (3).
  EXPECT_FALSE(weak.isFieldReferent(0));
  EXPECT_FALSE(weak.isFieldReferent(1));
  // The argument is a reference number, not a field position. The int a gets no number, so o is 0,
  // next is 1 and the referent is 2; passing its field position 3 would be out of range and yield
  // false.
  EXPECT_TRUE(weak.isFieldReferent(2));
  EXPECT_FALSE(weak.isFieldReferent(3));
  EXPECT_FALSE(weak.isFieldReferent(-1));
}

TEST(ClassRecord, ASuperclassLoopEndsTheWalkInsteadOfRecursingForever) {
  // Only a damaged snapshot can make one; without the VM profiling interface
  // a missing superclass counts as none.
  ClassData a("x.A", 0);
  ClassData b("x.B", 0);
  ClassLoadEvent aLoad("x/A", objectId(1), {}, {}, {{"r", "Ljava/lang/Object;"}});
  ClassLoadEvent bLoad("x/B", objectId(2), {}, {}, {{"q", "Ljava/lang/Object;"}});
  a.addClassLoadInformation(aLoad.event());
  b.addClassLoadInformation(bLoad.event());
  // Each class names the other as its superclass, so a walk without a stop condition would not
  // end.
  a.setSuperClassClassData(&b);
  b.setSuperClassClassData(&a);
  // The fields r and q are counted once each; coming back to the first class ends the walk.
  EXPECT_EQ(a.getNumTotalInstanceFieldReferences(), 2u);
  EXPECT_EQ(a.getJavaLangRefReferenceReferentIndex(), ClassData::REFERENT_NONE);
}

TEST(ClassRecord, NameDerivedFlags) {
  struct Row {
    const char* name;
    bool agent, callee, object, clazz, objectArray, primitiveArray;
  };
  const Row rows[] = {
      {"com.kelmorant.agent.Agent", true, false, false, false, false, false},
      {"com.kelmorant.api.agent.Controller", true, false, false, false, false, false},
      {"com.kelmorant.agent.InstrumentationCallee", true, true, false, false, false, false},
      {"com.kelmorant.agent.InstrumentationCalleeSimple", true, true, false, false, false, false},
      {"com.kelmorant.core.X", false, false, false, false, false, false},
      {"java.lang.Object", false, false, true, false, false, false},
      {"java.lang.Class", false, false, false, true, false, false},
      {"[I", false, false, false, false, false, true},
      {"[Ljava.lang.String", false, false, false, false, true, false},
      {"[[I", false, false, false, false, true, false},
      {"[", false, false, false, false, false, false},
      {"LinkedListDemo", false, false, false, false, false, false},
  };
  for (const Row& row : rows) {
    ClassData record(row.name, 0);
    EXPECT_EQ(record.isAgentClass, row.agent) << row.name;
    EXPECT_EQ(record.isInstrumentationCallee, row.callee) << row.name;
    EXPECT_EQ(record.isJavaLangObject, row.object) << row.name;
    EXPECT_EQ(record.isJavaLangClass, row.clazz) << row.name;
    EXPECT_EQ(record.isObjectArray, row.objectArray) << row.name;
    EXPECT_EQ(record.isPrimitiveArray, row.primitiveArray) << row.name;
  }
}

TEST(ClassRecord, ChangesTheFrontEndMustSeeClearSent) {
  ClassData record("a.A", 0);
  ClassData other("a.B", 0);
  MethodDesc pseudo(&other, "a.A", 3, "()V", 3, nullptr, nullptr);
  // The display name is also noted on the class's method record, so one has to be attached for
  // that check.
  record.classMethodDesc = &pseudo;
  record.sent = true;
  record.setSuperClassClassData(&other);
  EXPECT_FALSE(record.sent);
  // Set again before each change, so that every setter has to clear the flag by itself.
  record.sent = true;
  record.setIsUnloaded(true);
  EXPECT_FALSE(record.sent);
  EXPECT_TRUE(record.isUnloaded);
  record.sent = true;
  record.setDisplayName("Shop bean");
  EXPECT_FALSE(record.sent);
  EXPECT_STREQ(record.displayName, "Shop bean");
  EXPECT_TRUE(pseudo.hasDisplayName);
  // The method record was declared later and is destroyed first, so the pointer is dropped before
  // it would dangle.
  record.classMethodDesc = nullptr;
}

// A session with a registry whose filters a test installs.
class MethodFilters : public ::testing::Test {
 protected:
  // The registry is built from the session's address, so the session must stay declared before it.
  MethodFilters() : registry(new TestRegistry(&session)) { session.setClassPart(registry); }
  TestSession session;
  TestRegistry* registry;  // owned by the session
};

TEST_F(MethodFilters, ClassWithoutPackageIsFilteredOnlyUntilItHasADisplayName) {
  registry->installFilterList({"Shop"}, false);
  ClassData shop("Shop", 0);
  MethodDesc pseudo(&shop, "Shop", 4, "()V", 3, registry, nullptr);
  shop.classMethodDesc = &pseudo;
  MethodDesc buy(&shop, "buy", 3, "()V", 3, registry, "Shop");
  EXPECT_FALSE(buy.isFiltered);
  // The match is recorded here instead of in isFiltered, because a display name can still overrule
  // it.
  EXPECT_TRUE(buy.filteredUnlessDisplayed);
  EXPECT_TRUE(buy.getIsFiltered(false, false));
  // A true first argument leaves this conditional filter out of the answer.
  EXPECT_FALSE(buy.getIsFiltered(true, false));
  shop.setDisplayName("The shop");
  // The display name takes effect at once, with no updateFilters call in between.
  EXPECT_FALSE(buy.getIsFiltered(false, false));
  shop.classMethodDesc = nullptr;
}

TEST_F(MethodFilters, JspServiceMethodIsNeverFiltered) {
  registry->installFilterList({"org.apache."}, false);
  ClassData page("org.apache.jsp.index_jsp", 0);
  MethodDesc pseudo(&page, "org.apache.jsp.index_jsp", 24, "()V", 3, registry, "org.apache.jsp.index_jsp");
  page.classMethodDesc = &pseudo;
  EXPECT_TRUE(pseudo.isFiltered);
  const std::string servlet =
      "(Ljavax/servlet/http/HttpServletRequest;Ljavax/servlet/http/HttpServletResponse;)V";
  // The exemption needs both the name and the servlet signature; the record made below with ()V
  // has the right name and is filtered.
  MethodDesc service(&page, "_jspService", 11, servlet.c_str(), static_cast<int>(servlet.size()),
                     registry, page.className);
  EXPECT_FALSE(service.getIsFiltered(false, false));
  // Handling the service method also lifts the filter of the class's pseudo record, which was set
  // a few lines above. That is why classMethodDesc is linked before the service record is made.
  EXPECT_FALSE(pseudo.isFiltered);
  MethodDesc other(&page, "_jspService", 11, "()V", 3, registry, page.className);
  EXPECT_TRUE(other.getIsFiltered(false, false));
  // The filter org.apache. still matches the class, so a recalculation must keep the exemption.
  service.updateFilters(registry);
  EXPECT_FALSE(service.isFiltered);
  page.classMethodDesc = nullptr;
}

TEST_F(MethodFilters, NativeWrappersAndAgentClassesAreAlwaysFiltered) {
  ClassData plain("a.A", 0);
  MethodDesc wrapper(&plain, "__kelmorant_nmp_read", 20, "()I", 3, registry, "a.A");
  EXPECT_TRUE(wrapper.isNativeWrapper);
  // The stored flag stays false for a wrapper; callers have to ask getIsFiltered, which answers
  // true for all four argument combinations.
  EXPECT_FALSE(wrapper.isFiltered);
  for (bool only : {false, true}) {
    for (bool kinds : {false, true}) EXPECT_TRUE(wrapper.getIsFiltered(only, kinds));
  }
  ClassData agent("com.kelmorant.agent.Agent", 0);
  MethodDesc agentMethod(&agent, "run", 3, "()V", 3, registry, agent.className);
  EXPECT_TRUE(agentMethod.getIsFiltered(true, false));
  // A record without a class counts as filtered, so the check has to cope with a null class.
  MethodDesc classless(nullptr, "x", 1, "()V", 3, registry, nullptr);
  EXPECT_TRUE(classless.getIsFiltered(true, false));
  ClassData component("a.Bean", 0);
  component.kind = 12;
  MethodDesc bean(&component, "run", 3, "()V", 3, registry, component.className);
  // The second argument decides whether a class with a kind such as 12 is filtered for that
  // reason; with false the same record passes.
  EXPECT_TRUE(bean.getIsFiltered(false, true));
  EXPECT_FALSE(bean.getIsFiltered(false, false));
}

TEST_F(MethodFilters, UpdateFollowsTheNewFiltersOnEveryKindOfRecord) {
  ClassData cumulation("_kelmorant_cumul_class", ClassData::KIND_CUMULATION);
  ClassData annotation("_kelmorant_annotation_class", ClassData::KIND_ANNOTATION);
  ClassData shop("com.acme.Shop", 0);
  // A class's pseudo record hangs below the cumulation class, so the filter has to look at the
  // record's own name and not at the name of its owner.
  MethodDesc classRecord(&cumulation, "com.acme.Shop", 13, "()V", 3, registry, "com.acme.Shop");
  MethodDesc probe(&annotation, "com.acme.Probe", 14, "()V", 3, registry, nullptr);
  MethodDesc buy(&shop, "buy", 3, "()V", 3, registry, shop.className);
  EXPECT_FALSE(buy.isFiltered);
  registry->installFilterList({"com.acme."}, false);
  // Installing a list does not touch existing records; each has to be updated before its flag is
  // current.
  for (MethodDesc* m : {&classRecord, &probe, &buy}) m->updateFilters(registry);
  EXPECT_TRUE(classRecord.isFiltered);
  // The name matches com.acme. but records of the annotation class are exempt.
  EXPECT_FALSE(probe.isFiltered);
  EXPECT_TRUE(buy.isFiltered);
  // The same list with true reverses the meaning: what matches is now let through.
  registry->installFilterList({"com.acme."}, true);
  for (MethodDesc* m : {&classRecord, &probe, &buy}) m->updateFilters(registry);
  EXPECT_FALSE(classRecord.isFiltered);
  EXPECT_FALSE(buy.isFiltered);
}

TEST_F(MethodFilters, DynamicInstrumentationAddsTheHardFilters) {
  ClassData thread("java.lang.Thread", 0);
  MethodDesc run(&thread, "run", 3, "()V", 3, registry, thread.className);
  EXPECT_FALSE(run.isFiltered);
  // No filter list names java.lang.Thread, so the change after the update comes from the
  // collection method alone.
  session.setCollectionMethod(1);
  run.updateFilters(registry);
  EXPECT_TRUE(run.isFiltered);
}

TEST_F(MethodFilters, CopiesPerConcreteClassFollowTheirClass) {
  registry->installFilterList({"com.acme.internal."}, false);
  ClassData base("com.acme.Base", 0);
  ClassData impl("com.acme.internal.Impl", 0);
  MethodDesc run(&base, "run", 3, "()V", 3, registry, base.className);
  // The record's own class and a null class both lead back to the record itself; no copy is made.
  EXPECT_EQ(run.getMethodDescForSpecificClassData(&base, &session), &run);
  EXPECT_EQ(run.getMethodDescForSpecificClassData(nullptr, &session), &run);
  run.sent = true;
  MethodDesc* copy = run.getMethodDescForSpecificClassData(&impl, &session);
  ASSERT_NE(copy, &run);
  // A new copy clears the flag on the original, so that the front end is sent the record again.
  EXPECT_FALSE(run.sent);
  EXPECT_EQ(copy->classData, &impl);
  EXPECT_STREQ(copy->methodName, "run");
  EXPECT_STREQ(copy->methodSignature, "()V");
  // The copy is judged by the concrete class: com.acme.internal.Impl matches the filter and
  // com.acme.Base does not.
  EXPECT_TRUE(copy->isFiltered);
  EXPECT_FALSE(run.isFiltered);
  run.sent = true;
  // The copy is kept and found again, and because nothing new arises the flag stays set.
  EXPECT_EQ(run.getMethodDescForSpecificClassData(&impl, &session), copy);
  EXPECT_TRUE(run.sent);
  registry->installFilterList({}, false);
  // Updating the original also updates its copies; the copy is not passed in separately.
  run.updateFilters(registry);
  EXPECT_FALSE(copy->isFiltered);
}

TEST(MethodRecord, NewRecordDefaults) {
  ClassData owner("a.A", 0);
  // The lengths decide, not the end of the strings: 3 characters of abcdef and 4 of the signature
  // are kept.
  MethodDesc m(&owner, "abcdef", 3, "(I)Vxyz", 4, nullptr, nullptr);
  EXPECT_STREQ(m.methodName, "abc");
  EXPECT_STREQ(m.methodSignature, "(I)V");
  EXPECT_FALSE(m.sent);
  EXPECT_EQ(m.methodStatsBucketWidth, 50);
  // Statistics and policy start out null, so code that reads them has to check first; the set of
  // caller classes exists from the start and is empty.
  EXPECT_EQ(m.methodStatsEntries, nullptr);
  EXPECT_EQ(m.policy, nullptr);
  EXPECT_EQ(m.instrumentationState, 0);
  EXPECT_EQ(m.autoTuneSelfTime, 0);
  EXPECT_EQ(m.autoTuneCount, 0);
  EXPECT_TRUE(m.callerClasses->isEmpty());
  EXPECT_FALSE(m.nativeInstrumented);
}

}  // namespace
