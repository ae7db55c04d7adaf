// Class and method descriptions on the wire (exact bytes, differential
// transfer) and the snapshot class section (round trip, old versions,
// damaged sections), decoded by the test front end's decoder where the
// front end reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RegistryFixtures.h"
#include "shared/ByteArrayDataReader.h"
#include "shared/ClassData.h"
#include "shared/Field.h"
#include "shared/MethodDesc.h"
#include "shared/MethodStatsEntry.h"

namespace {

using namespace classregtest;
using Bytes = std::vector<uint8_t>;

// A registry filled by hand as the live one fills itself: classes with their
// pseudo records, methods, filters.
class DescriptionRegistry : public ::testing::Test {
 protected:
  // The registry is built with the session's address, so session has to be declared before
  // registry in this class. After setClassPart the session owns the registry, and the tests don't
  // delete it.
  DescriptionRegistry() : registry(new TestRegistry(&session)) { session.setClassPart(registry); }

  // Records enter the registry in call order, and the tests count on that order in the lists they
  // compare. The returned pointer stays usable for later changes while the registry holds the
  // record.
  ClassData* addClass(const char* name, int kind = 0) {
    ClassData* record = new ClassData(name, kind);
    registry->addClassData(record, nullptr);
    return record;
  }
  // The name and signature lengths are passed separately, taken with strlen, so both texts have to
  // be terminated. A null owner is accepted and gives a record without a class name.
  MethodDesc* addMethod(ClassData* owner, const char* name, const char* signature) {
    MethodDesc* record = new MethodDesc(owner, name, static_cast<int>(std::strlen(name)), signature,
                                        static_cast<int>(std::strlen(signature)), registry,
                                        owner != nullptr ? owner->className : nullptr);
    registry->addMethodDesc(record, nullptr);
    return record;
  }
  // With onlyNew the registry writes just the records not yet sent and marks them as sent, so two
  // calls in a row give different bytes. Without it the whole list is written and those marks stay
  // as they are.
  Bytes methodList(bool onlyNew) {
    CharVectorDataWriter writer(nullptr, nullptr);
    registry->writeMethodDescriptions(&writer, onlyNew, false);
    return bytesOf(writer);
  }
  // Follows the same onlyNew rule as methodList. A test that calls it with true uses up the
  // pending changes, so the order of calls within a test matters.
  Bytes classList(bool onlyNew) {
    CharVectorDataWriter writer(nullptr, nullptr);
    registry->writeClassDescriptions(&writer, onlyNew);
    return bytesOf(writer);
  }

  TestSession session;
  TestRegistry* registry;  // owned by the session
};

// A list is a run of records, each led by a byte 1, and a byte 0 closes it. With no records just
// the closing byte remains, in differential and full mode alike.
TEST_F(DescriptionRegistry, EmptyListsAreTheByteZero) {
  EXPECT_EQ(methodList(true), Bytes{0});
  EXPECT_EQ(classList(true), Bytes{0});
  EXPECT_EQ(methodList(false), Bytes{0});
}

// Builds the expected bytes by hand with the front end's writer, so a change of field order, width
// or presence flag shows up here even if the registry could still read its own output.
TEST_F(DescriptionRegistry, ExactBytesOfAClassAndAMethodRecord) {
  ClassData* object = addClass("java.lang.Object");
  ClassData* shop = addClass("demo.Shop");
  MethodDesc* serve = addMethod(shop, "serve", "(I)V");
  // The fourth argument becomes the static fields and the fifth the instance fields. The event
  // carries the class name with slashes, while the record was added with dots.
  ClassLoadEvent load("demo/Shop", objectId(0x77), {}, {{"count", "I"}},
                      {{"owner", "Ljava/lang/String;"}});
  shop->addClassLoadInformation(load.event());
  shop->setSuperClassClassData(object);
  shop->setDisplayName("Shop");
  shop->kind = 7;
  shop->classMethodDesc = serve;  // any method record will do for the links
  frontend::WireWriter expected;
  // Order of a class record: marker 1, identity, name, display name flag with its text, kind. Then
  // come the class, package and display method links, of which just the first is set here, and the
  // byte 1 that announces load information.
  expected.u1(1).native8(idOf(shop)).string("demo.Shop").u1(1).string("Shop").u4(7);
  expected.native8(idOf(serve)).native8(0).native8(0).u1(1);
  // Static fields come before instance fields, each group led by its count. A field is name,
  // signature, type code and index: "I" gives type 10 and an object signature gives 2. No index
  // was assigned, so both are 0.
  expected.u4(1).string("count").string("I").u1(10).u4(0);
  expected.u4(1).string("owner").string("Ljava/lang/String;").u1(2).u4(0);
  // The load information ends with the superclass identity and the unloaded flag.
  expected.native8(idOf(object)).u1(0);
  Bytes bytes = classList(false);
  const Bytes& want = expected.bytes();
  // The class list: java.lang.Object without load information first.
  frontend::WireWriter objectRecord;
  // Without a display name the flag 0 stands alone, with no text after it. Without load
  // information the record stops at its flag, so no field counts, superclass or unloaded flag
  // follow for java.lang.Object.
  objectRecord.u1(1).native8(idOf(object)).string("java.lang.Object").u1(0).u4(0);
  objectRecord.native8(0).native8(0).native8(0).u1(0);
  Bytes all = objectRecord.bytes();
  all.insert(all.end(), want.begin(), want.end());
  // The byte 0 closes the list once, after the last record, and not after each class.
  all.push_back(0);
  EXPECT_EQ(bytes, all);

  frontend::WireWriter method;
  // A method record is marker, own identity, class identity, name and signature. The last 0 is the
  // end of the list, since a single method was added.
  method.u1(1).native8(idOf(serve)).native8(idOf(shop)).string("serve").string("(I)V").u1(0);
  EXPECT_EQ(methodList(false), method.bytes());
  shop->classMethodDesc = nullptr;
}

// Follows the sent flags through four states: first transfer, nothing new, one changed class, and
// a reset that makes everything new again.
TEST_F(DescriptionRegistry, DifferentialListsSendEachChangeOnce) {
  ClassData* a = addClass("p.A");
  ClassData* b = addClass("p.B");
  addMethod(a, "run", "()V");
  // The decoder expects the method list ahead of the class list. The lambda builds the two in
  // separate statements, so that order is fixed and both lists are marked as sent exactly once.
  Descriptions first = decodeDescriptions([&] {
    Bytes m = methodList(true);
    Bytes c = classList(true);
    m.insert(m.end(), c.begin(), c.end());
    return m;
  }());
  EXPECT_EQ(classNames(first), (std::vector<std::string>{"p.A", "p.B"}));
  EXPECT_EQ(methodNames(first), std::vector<std::string>{"run ()V"});
  EXPECT_EQ(methodList(true), Bytes{0});
  EXPECT_EQ(classList(true), Bytes{0});
  // A full list leaves the sent flags alone.
  EXPECT_NE(classList(false), Bytes{0});
  // Had the full list above marked or cleared anything, this differential call would no longer be
  // empty.
  EXPECT_EQ(classList(true), Bytes{0});

  // Load information and the unloaded flag are two changes to p.B made between transfers, yet they
  // arrive as one class record that holds the final state. The unchanged p.A and the method stay
  // out.
  ClassLoadEvent load("p/B", objectId(9), {}, {}, {});
  b->addClassLoadInformation(load.event());
  b->setIsUnloaded(true);
  Descriptions again = getClasses(registry);
  EXPECT_TRUE(again.methods.empty());
  ASSERT_EQ(again.classes.size(), 1u);
  EXPECT_EQ(again.classes[0].name, "p.B");
  EXPECT_TRUE(again.classes[0].unloaded);

  // The reset drops the sent marks of classes and methods, so the next differential transfer
  // carries both classes and the method again, as for a newly connected front end.
  registry->resetDifferentialDataTransfer(nullptr);
  Descriptions all = getClasses(registry);
  EXPECT_EQ(all.classes.size(), 2u);
  EXPECT_EQ(all.methods.size(), 1u);
}

// A method record can have copies for other classes. They travel together with their original, so
// a new copy causes the original to be sent again.
TEST_F(DescriptionRegistry, AMethodIsSentWithItsPerClassCopies) {
  ClassData* base = addClass("p.Base");
  ClassData* impl = addClass("p.Impl");
  ClassData* other = addClass("p.Other");
  MethodDesc* run = addMethod(base, "run", "()V");
  // Sends the three classes and run first, so that what the next transfer holds is due to the copy
  // alone.
  getClasses(registry);
  // The copy has its own identity and the class identity of p.Impl but shares the name. The next
  // transfer therefore holds two records, run followed by its copy.
  MethodDesc* copy = run->getMethodDescForSpecificClassData(impl, &session);
  Descriptions d = getClasses(registry);
  ASSERT_EQ(d.methods.size(), 2u);
  EXPECT_EQ(d.methods[0].id, idOf(run));
  EXPECT_EQ(d.methods[1].id, idOf(copy));
  EXPECT_EQ(d.methods[1].classId, idOf(impl));
  EXPECT_EQ(d.methods[1].name, "run");
  // A second copy brings the original and both copies, three records, though the first copy had
  // been sent before. The transfer after that is empty.
  run->getMethodDescForSpecificClassData(other, &session);
  EXPECT_EQ(getClasses(registry).methods.size(), 3u);
  EXPECT_TRUE(getClasses(registry).methods.empty());
}

// The snapshot section of `source`, read back into a fresh registry.
class SectionRoundTrip : public DescriptionRegistry {
 protected:
  // The target lives in a session of its own, so whatever the tests find there came through the
  // bytes and not from the source registry. As in the base fixture, targetSession has to be
  // declared before target.
  SectionRoundTrip() : target(new TestRegistry(&targetSession)) { targetSession.setClassPart(target); }

  Bytes section() {
    CharVectorDataWriter writer(nullptr, nullptr);
    registry->write(&writer);
    return bytesOf(writer);
  }
  // The identity update with 8 byte identities must be switched on before read, which refuses a
  // reader without it. It maps identities in the section to the records created for them. The
  // unread byte count is kept in remaining, so a test can tell a section read to its end from one
  // that merely succeeded.
  bool readBack(const Bytes& bytes, int version = 37) {
    ByteArrayDataReader reader(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    reader.enableIDUpdate(true, 8);
    const bool whole = target->read(&reader, version);
    remaining = reader.available();
    return whole;
  }
  // Looks a record up by its dotted name and returns the first match, or null if there is none.
  // Records without a name are passed over.
  ClassData* targetClass(const std::string& name) {
    for (ClassData* c : target->getClassDataList()) {
      if (c->className != nullptr && name == c->className) return c;
    }
    return nullptr;
  }

  TestSession targetSession;
  TestRegistry* target;
  // Stays -1 until readBack has run, so a check for 0 can't pass by accident.
  int remaining = -1;
};

// Gives the fields values that differ from their defaults, writes the section, and checks the
// records, links, statistics and filters in the target.
TEST_F(SectionRoundTrip, NamesKindsFieldsLinksFiltersAndStatisticsSurvive) {
  ClassData* cumulation = addClass("_kelmorant_cumul_class", ClassData::KIND_CUMULATION);
  ClassData* object = addClass("java.lang.Object");
  ClassData* shop = addClass("demo.Shop");
  ClassLoadEvent objectLoad("java/lang/Object", objectId(1), {}, {}, {});
  ClassLoadEvent shopLoad("demo/Shop", objectId(2), {}, {{"count", "I"}, {"LOG", "Ljava/util/logging/Logger;"}},
                          {{"price", "D"}, {"next", "Ldemo/Shop;"}});
  object->addClassLoadInformation(objectLoad.event());
  shop->addClassLoadInformation(shopLoad.event());
  shop->setSuperClassClassData(object);
  shop->kind = 9;
  shop->instanceFields[1]->fieldIndex = 5;
  // Records under the cumulation class bear the name of a class or a package instead of a method.
  // The links below point at them, and in the section those links are identities that must be
  // resolved to the target's own records.
  MethodDesc* classRecord = addMethod(cumulation, "demo.Shop", "()V");
  MethodDesc* packageRecord = addMethod(cumulation, "demo", "()V");
  shop->classMethodDesc = classRecord;
  shop->packageMethodDesc = packageRecord;
  shop->displayMethodDesc = classRecord;
  shop->setDisplayName("Shop bean");
  shop->setIsUnloaded(true);
  MethodDesc* serve = addMethod(shop, "serve", "(I)V");
  serve->methodStatsBucketWidth = 100;
  serve->methodStatsEntries = new MethodStatsEntry[MethodStatsEntry::NUM_BUCKETS];
  serve->methodStatsTotals = new MethodStatsTotals[MethodStatsTotals::NUM_CATEGORIES];
  for (int i = 0; i < MethodStatsEntry::NUM_BUCKETS; ++i) {
    // Bucket 3 has a key of its own and the last count is the bucket number, so a shift by one
    // bucket or one column would be noticed: bucket 22 must come back with counts[4] equal to 22.
    serve->methodStatsEntries[i] = {static_cast<unsigned int>(i == 3 ? 300 : 1), {1, 2, 3, 4, static_cast<unsigned int>(i)}};
  }
  for (int i = 0; i < MethodStatsTotals::NUM_CATEGORIES; ++i) {
    // The sums lie just above 32 bits, so one cut to 32 bits would lose its high part: category 2
    // has to return 0x100000002, with min 12 and max 92.
    serve->methodStatsTotals[i] = {0x100000000ULL + static_cast<unsigned long long>(i), 10u + i, 90u + i};
  }
  // NO_MIN marks a category without a minimum. It doesn't survive as such: the target shows 0 for
  // it, while max stays 90 + 4 = 94.
  serve->methodStatsTotals[4].min = MethodStatsTotals::NO_MIN;
  MethodDesc* copy = serve->getMethodDescForSpecificClassData(object, &session);
  // An inclusive list: names under demo. are profiled except those under demo.api., and names that
  // match neither are filtered.
  registry->installFilterList({"demo.", "-demo.api."}, true);

  const Bytes bytes = section();
  ASSERT_TRUE(readBack(bytes));
  // Nothing may be left over, or writer and reader would disagree on the length of the section.
  EXPECT_EQ(remaining, 0);

  ASSERT_EQ(target->getClassDataList().size(), 3u);
  ClassData* shop2 = targetClass("demo.Shop");
  ClassData* object2 = targetClass("java.lang.Object");
  ASSERT_NE(shop2, nullptr);
  ASSERT_NE(object2, nullptr);
  EXPECT_EQ(shop2->kind, 9);
  EXPECT_EQ(targetClass("_kelmorant_cumul_class")->kind, ClassData::KIND_CUMULATION);
  EXPECT_STREQ(shop2->displayName, "Shop bean");
  EXPECT_EQ(shop2->superClassClassData, object2);
  // The class identity of a record read back is the address of the new record, not the value from
  // the source session.
  EXPECT_EQ(shop2->classId, reinterpret_cast<jobjectID>(shop2));
  EXPECT_TRUE(shop2->isUnloaded);
  EXPECT_TRUE(shop2->hasLoadInformation);
  EXPECT_FALSE(object2->isUnloaded);
  ASSERT_EQ(shop2->getNumStaticFields(), 2);
  ASSERT_EQ(shop2->getNumInstanceFields(), 2);
  EXPECT_STREQ(shop2->staticFields[1]->fieldName, "LOG");
  EXPECT_STREQ(shop2->staticFields[1]->fieldSignature, "Ljava/util/logging/Logger;");
  EXPECT_EQ(shop2->staticFields[1]->fieldType, 2);
  EXPECT_EQ(shop2->instanceFields[1]->fieldIndex, 5);
  // Of the two static fields count is a primitive and LOG a reference, so one reference is
  // counted. On the next line the double price alone accounts for the 8 bytes, and the reference
  // next adds nothing.
  EXPECT_EQ(shop2->getNumStaticFieldReferences(), 1u);
  EXPECT_EQ(shop2->getInstanceDataSize(), 8u);

  std::vector<MethodDesc*>& methods = target->getMethodDescList();
  ASSERT_EQ(methods.size(), 4u);  // class record, package record, serve, and serve's copy
  EXPECT_EQ(shop2->classMethodDesc, methods[0]);
  EXPECT_EQ(shop2->packageMethodDesc, methods[1]);
  EXPECT_EQ(shop2->displayMethodDesc, methods[0]);
  // This is the record that demo.Shop's display link names, and it is marked as a display name in
  // the target.
  EXPECT_TRUE(methods[0]->hasDisplayName);
  EXPECT_STREQ(methods[1]->methodName, "demo");
  MethodDesc* serve2 = methods[2];
  EXPECT_STREQ(serve2->methodName, "serve");
  EXPECT_STREQ(serve2->methodSignature, "(I)V");
  EXPECT_EQ(serve2->classData, shop2);
  EXPECT_EQ(methods[3]->classData, object2);
  EXPECT_STREQ(methods[3]->methodName, "serve");
  // Statistics belong to a single record. The copy made for java.lang.Object has none, although
  // serve, from which it was made, has.
  EXPECT_EQ(methods[3]->methodStatsEntries, nullptr);
  (void)copy;

  ASSERT_NE(serve2->methodStatsEntries, nullptr);
  EXPECT_EQ(serve2->methodStatsBucketWidth, 100);
  EXPECT_EQ(serve2->methodStatsEntries[3].key, 300u);
  EXPECT_EQ(serve2->methodStatsEntries[22].counts[4], 22u);
  EXPECT_EQ(serve2->methodStatsTotals[2].sum, 0x100000002ULL);
  EXPECT_EQ(serve2->methodStatsTotals[2].min, 12u);
  EXPECT_EQ(serve2->methodStatsTotals[4].min, 0u);
  EXPECT_EQ(serve2->methodStatsTotals[4].max, 94u);

  EXPECT_TRUE(target->areFiltersSet());
  EXPECT_TRUE(target->getIsInclusiveFilter());
  ASSERT_EQ(target->getNumFilteredPackages(), 2);
  EXPECT_STREQ(target->getFilteredPackages()[1], "-demo.api.");
  // The slash form is derived when the list is installed, and the leading minus is kept in front
  // of it.
  EXPECT_STREQ(target->getFilteredPackagesSlash()[1], "-demo/api/");
  // The filters were applied to the records read: demo.Shop is profiled.
  EXPECT_FALSE(serve2->isFiltered);
  // The copy belongs to java.lang.Object, which no filter of the inclusive list matches, so it is
  // filtered while serve is not.
  EXPECT_TRUE(methods[3]->isFiltered);

  // What the loaded session sends the front end is what was written.
  Descriptions sent = getClasses(target);
  EXPECT_EQ(classNames(sent),
            (std::vector<std::string>{"_kelmorant_cumul_class", "java.lang.Object", "demo.Shop"}));
  // serve appears twice because the copy has the same name and signature and differs just in its
  // class.
  EXPECT_EQ(methodNames(sent),
            (std::vector<std::string>{"demo.Shop ()V", "demo ()V", "serve (I)V", "serve (I)V"}));
  shop->classMethodDesc = shop->packageMethodDesc = shop->displayMethodDesc = nullptr;
}

// Identities in a section are old addresses that mean nothing without the map. The read must fail
// before it adds a record, hence the check for an empty list.
TEST_F(SectionRoundTrip, AReaderWithoutIdentityUpdateIsRefused) {
  addClass("a.A");
  const Bytes bytes = section();
  ByteArrayDataReader reader(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
  EXPECT_FALSE(target->read(&reader, 37));
  EXPECT_TRUE(target->getClassDataList().empty());
}

// Cuts the section at each length from 0 to one byte short of the whole. Every prefix must be
// reported as damaged, whether the cut falls within a record or between two lists.
TEST_F(SectionRoundTrip, EveryTruncationIsDamagedAndKeepsWhatWasRead) {
  ClassData* object = addClass("java.lang.Object");
  ClassData* shop = addClass("demo.Shop");
  ClassLoadEvent load("demo/Shop", objectId(2), {}, {{"count", "I"}}, {{"next", "Ldemo/Shop;"}});
  shop->addClassLoadInformation(load.event());
  shop->setSuperClassClassData(object);
  addMethod(shop, "serve", "()V");
  registry->installFilterList({"demo."}, false);
  const Bytes bytes = section();
  for (size_t length = 0; length < bytes.size(); ++length) {
    // Records read before the cut stay in the registry, so each length needs a fresh one.
    TestSession s;
    TestRegistry* r = new TestRegistry(&s);
    s.setClassPart(r);
    ByteArrayDataReader reader(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(length));
    reader.enableIDUpdate(true, 8);
    EXPECT_FALSE(r->read(&reader, 37)) << length;
    for (ClassData* c : r->getClassDataList()) {
      // Even after a cut a superclass link is either null or the target's own first record,
      // java.lang.Object. An old identity left in the pointer would fail here.
      EXPECT_TRUE(c->superClassClassData == nullptr || c->superClassClassData == r->getClassDataList()[0]);
    }
  }
}

// A hand-made section: one class with the given field count claim, then the
// empty method list and no filters.
Bytes classWithFieldCount(uint32_t count) {
  frontend::WireWriter w;
  // The class has no display name, kind 0 and no method links, and announces load information, so
  // the static field count is read next. One field follows whatever the count claims.
  w.u1(1).native8(0x1000).string("a.A").u1(0).u4(0).native8(0).native8(0).native8(0).u1(1);
  w.u4(count).string("f").string("I").u1(10).u4(0);
  return w.bytes();
}

TEST_F(SectionRoundTrip, ImpossibleCountsMakeTheSectionDamaged) {
  // 0x7FFFFFFF is the largest positive 32 bit count and 0x80000000 the first that turns negative
  // as a signed value. Both must be refused, and the class read ahead of its fields stays in the
  // list.
  EXPECT_FALSE(readBack(classWithFieldCount(0x7FFFFFFF)));
  EXPECT_FALSE(readBack(classWithFieldCount(0x80000000u)));
  ASSERT_FALSE(target->getClassDataList().empty());
  // A filter count beyond the section.
  frontend::WireWriter w;
  // Empty class list, empty method list, then a claim of a million filters with one present.
  // Unlike a cut view filter command, a damaged section installs none of them.
  w.u1(0).u1(0).u4(1000000).string("a.").u1(0);
  TestSession s;
  TestRegistry* r = new TestRegistry(&s);
  s.setClassPart(r);
  ByteArrayDataReader reader(reinterpret_cast<const char*>(w.bytes().data()), static_cast<int>(w.bytes().size()));
  reader.enableIDUpdate(true, 8);
  EXPECT_FALSE(r->read(&reader, 37));
  EXPECT_FALSE(r->areFiltersSet());
}

TEST_F(SectionRoundTrip, LinksToRecordsOfTheWrongKindAreDropped) {
  // The class's method links name the class itself, and its superclass a
  // method record: a damaged file must not make one record pass for the other.
  frontend::WireWriter w;
  // The links in order: the class method is the class itself, the package method is the method
  // 0x2000, and the display method is an identity that no record has. Just the second is valid.
  // The method list follows the classes, so these links can be settled only once the methods are
  // known.
  w.u1(1).native8(0x1000).string("a.A").u1(0).u4(0).native8(0x1000).native8(0x2000).native8(0x9999).u1(1);
  w.u4(0).u4(0).native8(0x2000).u1(0);
  w.u1(0);
  // The method names itself as its class, which must leave classData null. The closing u4 is its
  // statistics part, empty here.
  w.u1(1).native8(0x2000).native8(0x2000).string("m").string("()V").u4(0);
  w.u1(0);
  w.u4(0).u1(0);
  // Bad links alone don't make the section damaged: they become null and the read succeeds.
  ASSERT_TRUE(readBack(w.bytes()));
  ClassData* a = target->getClassDataList()[0];
  MethodDesc* m = target->getMethodDescList()[0];
  EXPECT_EQ(a->classMethodDesc, nullptr);
  EXPECT_EQ(a->packageMethodDesc, m);
  EXPECT_EQ(a->displayMethodDesc, nullptr);
  EXPECT_EQ(a->superClassClassData, nullptr);
  EXPECT_EQ(m->classData, nullptr);
}

TEST_F(SectionRoundTrip, VersionEightHasNoKindsDisplayNamesOrFieldIndexes) {
  frontend::WireWriter w;
  // In this version the load information flag follows the name directly, without display name,
  // kind or method links between them. Fields end after their type code, so a reader that expected
  // an index would run out of step.
  w.u1(1).native8(0x1000).string("a.A").u1(1);
  w.u4(1).string("f").string("J").u1(11);
  w.u4(1).string("g").string("Ljava/lang/Object;").u1(2);
  w.native8(0).u1(0);
  w.u1(0);
  w.u1(1).native8(0x2000).native8(0x1000).string("m").string("()V");  // no statistics before 23
  w.u1(0);
  w.u4(1).string("a.").u1(1);
  ASSERT_TRUE(readBack(w.bytes(), 8));
  EXPECT_EQ(remaining, 0);
  ClassData* a = target->getClassDataList()[0];
  EXPECT_EQ(a->kind, 0);
  EXPECT_EQ(a->displayName, nullptr);
  EXPECT_EQ(a->classMethodDesc, nullptr);
  // What the old version doesn't hold gets its default: kind and index 0, no display name, no
  // links.
  EXPECT_EQ(a->staticFields[0]->fieldIndex, 0);
  EXPECT_EQ(a->instanceFields[0]->fieldType, 2);
  EXPECT_EQ(target->getMethodDescList()[0]->classData, a);
  EXPECT_TRUE(target->getIsInclusiveFilter());
}

TEST_F(SectionRoundTrip, VersionOneHasNoInclusiveFlag) {
  frontend::WireWriter w;
  // Two empty lists and one filter. The section ends with the filter text, and the list counts as
  // exclusive.
  w.u1(0).u1(0).u4(1).string("com.acme.");
  ASSERT_TRUE(readBack(w.bytes(), 1));
  EXPECT_EQ(remaining, 0);
  EXPECT_TRUE(target->areFiltersSet());
  EXPECT_FALSE(target->getIsInclusiveFilter());
}

TEST_F(SectionRoundTrip, HprofClassRecordTakesItsNameFromTheIdentityMap) {
  frontend::WireWriter w;
  // The fields of an hprof class load record: class serial number, class object identity, stack
  // trace serial number and identity of the name string.
  w.u4(1).native8(0x5000).u4(7).native8(0x6000);
  static char name[] = "java/util/List";
  ByteArrayDataReader reader(reinterpret_cast<const char*>(w.bytes().data()), static_cast<int>(w.bytes().size()));
  reader.enableIDUpdate(true, 8);
  // The name text must be in the map before the record is read, because the record holds just its
  // identity 0x6000. The class is then entered under 0x5000 with dots in its name.
  reader.getOldToNewPointer()->put(reinterpret_cast<void*>(0x6000), name);
  ClassData* record = target->readHprofLoadClass(&reader, -1);
  EXPECT_FALSE(reader.getError());
  EXPECT_STREQ(record->className, "java.util.List");
  EXPECT_EQ(reader.getOldToNewPointer()->get(reinterpret_cast<void*>(0x5000)), record);
  EXPECT_EQ(target->getClassDataList().back(), record);
}

// With the default count the payload announces as many filters as it holds. Another value lets a
// test claim more than follow.
Bytes viewFilterPayload(std::initializer_list<const char*> filters, int count = -1) {
  frontend::WireWriter w;
  w.u4(count < 0 ? static_cast<uint32_t>(filters.size()) : static_cast<uint32_t>(count));
  for (const char* f : filters) w.string(f);
  return w.bytes();
}

void setViewFilters(ClassProfilingSession* registry, const Bytes& payload) {
  ByteArrayDataReader reader(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()));
  registry->handleCmdSetViewFilter(&reader, nullptr);
}

// Pseudo records are judged by their own name, since that is a class name, and ordinary methods by
// their class. So org.x.B is filtered under the cumulation class while that class itself is not.
TEST_F(DescriptionRegistry, ViewFilterCommandMarksClassesAndPseudoRecords) {
  ClassData* cumulation = addClass("_kelmorant_cumul_class", ClassData::KIND_CUMULATION);
  ClassData* annotation = addClass("_kelmorant_annotation_class", ClassData::KIND_ANNOTATION);
  ClassData* shop = addClass("com.acme.Shop");
  ClassData* other = addClass("org.x.B");
  MethodDesc* buy = addMethod(shop, "buy", "()V");
  MethodDesc* classRecord = addMethod(cumulation, "org.x.B", "()V");
  MethodDesc* probe = addMethod(annotation, "com.acme.Probe", "()V");
  registry->addMethodDesc(new MethodDesc(), nullptr);  // a record without class is skipped
  setViewFilters(registry, viewFilterPayload({"com.acme.*"}));
  EXPECT_TRUE(registry->hasViewFilters());
  EXPECT_FALSE(shop->isViewFiltered);
  EXPECT_TRUE(other->isViewFiltered);
  EXPECT_FALSE(cumulation->isViewFiltered);
  EXPECT_FALSE(buy->getIsViewFiltered(true));
  EXPECT_FALSE(buy->getIsViewFiltered(false));
  EXPECT_TRUE(classRecord->getIsViewFiltered(true));
  EXPECT_FALSE(probe->getIsViewFiltered(true));
  // A new class takes the view filters at construction.
  ClassData late("org.y.C", registry);
  EXPECT_TRUE(late.isViewFiltered);
  // A cut list installs the filters that arrived whole.
  Bytes cut = viewFilterPayload({"org.*"}, 2);
  // The added bytes announce a string of 50 bytes but hold three. The first filter is whole and is
  // installed, which now filters com.acme.Shop because org.* doesn't match it.
  cut.insert(cut.end(), {0, 50, 'a', 'b', 'c'});
  setViewFilters(registry, cut);
  EXPECT_EQ(registry->getNumViewFilters(), 1);
  EXPECT_TRUE(shop->isViewFiltered);
  // A count the payload cannot hold counts as no list at all.
  setViewFilters(registry, viewFilterPayload({"org.*"}, 5));
  EXPECT_EQ(registry->getNumViewFilters(), 0);
  // A valid list is installed first, so the 0 after the next command shows that an impossible
  // count clears the old filters.
  setViewFilters(registry, viewFilterPayload({"org.*"}, 1));
  setViewFilters(registry, viewFilterPayload({"org.*"}, 2000000000));
  EXPECT_EQ(registry->getNumViewFilters(), 0);
  // Two bytes can't even hold the count. This also ends view filtering, and the marks on classes
  // and pseudo records are taken back.
  setViewFilters(registry, Bytes{0, 0});
  EXPECT_FALSE(registry->hasViewFilters());
  EXPECT_FALSE(shop->isViewFiltered);
  EXPECT_FALSE(other->isViewFiltered);
  EXPECT_FALSE(classRecord->isViewFiltered);
}

}  // namespace
