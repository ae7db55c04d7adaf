// Allocation recording end to end with the built library loaded into the
// simulated VM: command 49 and the controller's natives switch it, the VM's
// allocation, free and move events fill the per-class rows, and command 3
// sends them differentially to the test front end over TCP. The agent keeps
// process-wide state, so each test case is a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "AllocInVmTest.h"
#include "SessionAnswers.h"
#include "frontend/Client.h"
#include "frontend/Wire.h"
#include "frontend/Snapshot.h"
#include "frontend/answers/HeapSections.h"
#include "frontend/answers/HeapUsage.h"
#include "frontend/answers/InvocationTree.h"
#include "frontend/answers/SaveSnapshot.h"
#include "simvm/SimThread.h"
#include "standins/Jvm.h"
#include "standins/StandIns.h"

namespace {

using namespace agentcoretest;
using Lines = std::vector<std::string>;

using AllocRecordingEndToEnd = heaptest::AllocInVmTest;
using heaptest::Rows;

TEST_F(AllocRecordingEndToEnd, CommandFortyNineSwitchesRecordingAndTellsTheJavaAgent) {
  startConfigured();
  JNIEnv* env = agent.env();
  standins::clearCalls(env);
  agent.vm().log().clear();
  recordAlloc(true);
  EXPECT_EQ(standins::takeCalls(env), (Lines{"Agent.setTracking(-1)", "Agent.isCallTreeRecording()",
                                             "Agent.setAllocRecording(true,false)"}));
  VmStateAnswer state = vmState();
  EXPECT_TRUE(state.allocRecording);
  EXPECT_TRUE(state.newAllocData);
  EXPECT_FALSE(vmState().newAllocData);  // reported once
  recordAlloc(true);                      // already on: tracking only
  EXPECT_EQ(standins::takeCalls(env), (Lines{"Agent.setTracking(-1)"}));
  EXPECT_FALSE(vmState().newAllocData);
  recordAlloc(false);
  EXPECT_EQ(standins::takeCalls(env), (Lines{"Agent.setTracking(-1)", "Agent.isCallTreeRecording()",
                                             "Agent.setAllocRecording(false,false)"}));
  EXPECT_FALSE(vmState().allocRecording);
  recordAlloc(true);
  std::vector<int64_t> enabled;
  for (const simvm::LogEntry& entry : agent.vm().log().named("EnableEvent")) enabled.push_back(entry.args.at(0));
  EXPECT_EQ(std::count(enabled.begin(), enabled.end(), JVMPI_EVENT_OBJECT_ALLOC), 1);
  EXPECT_EQ(std::count(enabled.begin(), enabled.end(), JVMPI_EVENT_OBJECT_FREE), 1);
  EXPECT_EQ(agent.vm().gcDisableDepth(), 0);
}

TEST_F(AllocRecordingEndToEnd, TheRowsFollowAllocationsFreesAndMovesAndAreSentWhenTheyChange) {
  startConfigured();
  EXPECT_TRUE(rows(heapUsage().live).empty());  // nothing before recording is on
  allocate({{pointClass, 24}});
  recordAlloc(true);
  std::vector<jobjectID> ids = allocate({{pointClass, 24},
                                         {pointClass, 24},
                                         {pointClass, 24},
                                         {lineClass, 32},
                                         {lineClass, 40},
                                         {nullptr, 48},
                                         {nullptr, 64},
                                         {unknownClass, 16}});
  frontend::HeapUsageAnswer first = heapUsage();
  // A class's latest size becomes its instance size; each allocation adds
  // the size its class had then. The unknown class counts nowhere.
  EXPECT_EQ(rows(first.live), (Rows{{"demo.Point", {3, 72}}, {"demo.Line", {2, 72}}, {"int[]", {2, 112}}}));
  EXPECT_TRUE(first.collected.empty());
  frontend::HeapUsageAnswer second = heapUsage();
  EXPECT_TRUE(second.live.empty());
  EXPECT_TRUE(second.collected.empty());
  EXPECT_TRUE(second.classes.empty());

  // One point freed; an int array moved and freed under its new identity,
  // its old identity then naming nothing; the unknown object freed.
  jobjectID moved = agent.vm().move(ids[5]);
  agent.vm().collect({ids[0], moved, ids[5], ids[7]});
  frontend::HeapUsageAnswer third = heapUsage();
  EXPECT_EQ(rows(third.live), (Rows{{"demo.Point", {2, 48}}, {"int[]", {1, 64}}}));
  EXPECT_EQ(rows(third.collected), (Rows{{"demo.Point", {1, 24}}, {"int[]", {1, 48}}}));

  // The remaining points go: the entry falls to 0, is sent once so, then not.
  agent.vm().collect({ids[1], ids[2]});
  frontend::HeapUsageAnswer fourth = heapUsage();
  EXPECT_EQ(rows(fourth.live), (Rows{{"demo.Point", {0, 0}}}));
  EXPECT_EQ(rows(fourth.collected), (Rows{{"demo.Point", {3, 72}}}));
  EXPECT_TRUE(heapUsage().live.empty());

  // Reset-collected sends every collected entry that had values, now 0.
  frontend::HeapUsageAnswer reset = heapUsage(true);
  EXPECT_TRUE(reset.live.empty());
  EXPECT_EQ(rows(reset.collected), (Rows{{"demo.Point", {0, 0}}, {"int[]", {0, 0}}}));
  auto total = client.ask<frontend::TotalHeapUsageAnswer>(frontend::TotalHeapUsageAnswer::request());
  ASSERT_TRUE(total) << client.error();
  EXPECT_TRUE(total->total.empty());
  EXPECT_EQ(agent.vm().gcDisableDepth(), 0);
}

TEST_F(AllocRecordingEndToEnd, TheControllerSwitchesOnOffAndOnWithAResetThatEmptiesTheRows) {
  startConfigured();
  controller("startAllocRecording0", "(Z)V", JNI_FALSE);
  allocate({{pointClass, 24}, {nullptr, 48}});
  EXPECT_EQ(rows(heapUsage().live), (Rows{{"demo.Point", {1, 24}}, {"int[]", {1, 48}}}));
  controller("stopAllocRecording0", "()V");
  allocate({{pointClass, 24}});  // not recorded
  EXPECT_TRUE(heapUsage().live.empty());
  controller("startAllocRecording0", "(Z)V", JNI_FALSE);  // without a reset the rows stay
  EXPECT_TRUE(heapUsage().live.empty());
  controller("stopAllocRecording0", "()V");
  controller("startAllocRecording0", "(Z)V", JNI_TRUE);
  EXPECT_EQ(rows(heapUsage().live), (Rows{{"demo.Point", {0, 0}}, {"int[]", {0, 0}}}));
  EXPECT_TRUE(vmState().allocRecording);
  EXPECT_EQ(agent.vm().gcDisableDepth(), 0);
}

// The ids of every node of a section-2 tree.
void collectIds(const frontend::AllocNode& node, std::set<uint64_t>* ids) {
  ids->insert(node.id);
  for (const frontend::AllocNode& child : node.children) collectIds(child, ids);
}

TEST_F(AllocRecordingEndToEnd, ASnapshotHoldsTheRowsAndTheLiveObjectsNamingSitesOfTheMergedTree) {
  startConfigured();
  recordAlloc(true);
  std::vector<jobjectID> ids =
      allocate({{pointClass, 24}, {pointClass, 24}, {nullptr, 48}, {lineClass, 40}, {unknownClass, 16}});
  agent.vm().collect({ids[3]});
  heapUsage();  // the class descriptions, for the names
  auto save = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(false));
  ASSERT_TRUE(save) << client.error();
  ASSERT_EQ(save->status, 1u);
  std::string error;
  auto snapshot = frontend::Snapshot::parse(save->stream, error);
  ASSERT_TRUE(snapshot) << error;
  ASSERT_TRUE(snapshot->verify(error)) << error;

  std::vector<uint8_t> treeBytes = snapshot->body(2);
  frontend::BufferSource treeSource(treeBytes);
  frontend::WireReader treeIn(treeSource);
  auto merged = frontend::AllocationTreeSection::read(treeIn);
  ASSERT_TRUE(merged);
  EXPECT_EQ(treeSource.remaining(), 0u);
  EXPECT_EQ(merged->markerId, 1u);
  ASSERT_TRUE(merged->root);
  std::set<uint64_t> sites;
  collectIds(*merged->root, &sites);

  std::vector<uint8_t> heapBytes = snapshot->body(1);
  frontend::BufferSource heapSource(heapBytes);
  frontend::WireReader heapIn(heapSource);
  auto heap = frontend::HeapSection::read(heapIn);
  ASSERT_TRUE(heap);
  EXPECT_EQ(heapSource.remaining(), 0u);
  Rows live, collected;
  for (const frontend::HeapListEntry& e : heap->live) {
    live[frontend::heapEntryName(e.entry, known)] = {e.entry.count, e.entry.bytes};
    ASSERT_TRUE(e.tree);  // every entry has its tree, empty with type 1
    EXPECT_TRUE(e.tree->children.empty());
  }
  for (const frontend::HeapListEntry& e : heap->collected) {
    collected[frontend::heapEntryName(e.entry, known)] = {e.entry.count, e.entry.bytes};
  }
  EXPECT_EQ(live, (Rows{{"demo.Point", {2, 48}}, {"int[]", {1, 48}}}));
  EXPECT_EQ(collected, (Rows{{"demo.Line", {1, 40}}}));

  // Type 1 writes the live objects, each naming a node of section 2 (the
  // site in "make"), its class and size.
  ASSERT_TRUE(heap->hasLiveObjects);
  ASSERT_EQ(heap->liveObjects.size(), 4u);
  std::map<std::string, int> kinds;
  for (const frontend::LiveObjectRecord& r : heap->liveObjects) {
    EXPECT_EQ(sites.count(r.node), 1u) << r.node;
    EXPECT_NE(r.node, merged->root->id);
    frontend::HeapEntry asEntry{r.type, r.cls, 0, 0};
    kinds[frontend::heapEntryName(asEntry, known) + ":" + std::to_string(r.size)]++;
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"demo.Point:24", 2}, {"int[]:48", 1}, {"class#0:0", 1}}));
  ASSERT_TRUE(heap->collectedTree);
  ASSERT_TRUE(heap->liveTree);
  EXPECT_TRUE(heap->collectedTree->children.empty());
  EXPECT_EQ(agent.vm().gcDisableDepth(), 0);
}

TEST_F(AllocRecordingEndToEnd, WithIncrementalTreesTheSnapshotCarriesCopiesOfTheLiveAndCollectedTrees) {
  startConfigured("allocTreeRecordingType=\"3\"");
  recordAlloc(true);
  std::vector<jobjectID> ids = allocate({{pointClass, 24}, {pointClass, 24}, {nullptr, 48}, {lineClass, 40}});
  agent.vm().collect({ids[1], ids[3]});
  auto save = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(false));
  ASSERT_TRUE(save) << client.error();
  std::string error;
  auto snapshot = frontend::Snapshot::parse(save->stream, error);
  ASSERT_TRUE(snapshot) << error;
  std::vector<uint8_t> heapBytes = snapshot->body(1);
  frontend::BufferSource heapSource(heapBytes);
  frontend::WireReader heapIn(heapSource);
  auto heap = frontend::HeapSection::read(heapIn);
  ASSERT_TRUE(heap);
  EXPECT_FALSE(heap->hasLiveObjects);
  ASSERT_TRUE(heap->liveTree && heap->collectedTree);
  // One site, in "make": two live objects of 72 bytes, two collected of 64.
  ASSERT_EQ(heap->liveTree->children.size(), 1u);
  EXPECT_EQ(heap->liveTree->children[0].count, 2u);
  EXPECT_EQ(heap->liveTree->children[0].bytes, 72);
  ASSERT_EQ(heap->collectedTree->children.size(), 1u);
  EXPECT_EQ(heap->collectedTree->children[0].count, 2u);
  EXPECT_EQ(heap->collectedTree->children[0].bytes, 64);
  // With type 3 each class keeps its own live and collected trees.
  for (const frontend::HeapListEntry& e : heap->live) {
    ASSERT_TRUE(e.tree);
    ASSERT_EQ(e.tree->children.size(), 1u);
    EXPECT_EQ(e.tree->children[0].count, static_cast<uint32_t>(e.entry.count));
    EXPECT_EQ(e.tree->children[0].bytes, e.entry.bytes);
  }
  EXPECT_EQ(heap->live.size(), 2u);
  EXPECT_EQ(heap->collected.size(), 2u);
}

// With subclass methods shown, the receiver's class as the object table
// records it names the per-class copy of the base method.
TEST_F(AllocRecordingEndToEnd, WithSubclassMethodsTheBaseMethodIsShownPerReceiverClass) {
  startConfigured("showSubclassMethods=\"true\"");
  simvm::ClassSpec base;
  base.name = "demo/Shape";
  base.methods = {{"area", "()I", 70, 80}};
  simvm::SimClass* shape = agent.vm().declareClass(base);
  simvm::ClassSpec circleSpec;
  circleSpec.name = "demo/Circle";
  circleSpec.superName = "demo/Shape";
  simvm::SimClass* circle = agent.vm().declareClass(circleSpec);
  simvm::ClassSpec squareSpec;
  squareSpec.name = "demo/Square";
  squareSpec.superName = "demo/Shape";
  simvm::SimClass* square = agent.vm().declareClass(squareSpec);
  ASSERT_TRUE(shape && circle && square);
  recordAlloc(true);
  auto cpu = client.request(38, frontend::WireWriter().u1(1).u4(0).bytes());
  ASSERT_TRUE(cpu) << client.error();
  worker->run([&](simvm::SimThread& self) {
    self.loadClass(*shape);
    self.loadClass(*circle);
    self.loadClass(*square);
    jobjectID c = self.allocate(*circle, 16);
    jobjectID q = self.allocate(*square, 16);
    for (jobjectID receiver : {c, q, c}) {
      self.enter(*shape->method("area"), receiver);
      self.exit();
    }
  });
  // The calls do nothing, so one may take less than the clock's microsecond:
  // above 10000 levels the tree also holds the nodes with a count but no time.
  frontend::InvocationTreeRequest request;
  request.maxLevels = 10001;
  auto tree = client.ask<frontend::InvocationTreeAnswer>(request.encode());
  ASSERT_TRUE(tree) << client.error();
  ASSERT_TRUE(tree->tree);
  std::map<uint64_t, std::string> classOfMethod;
  std::map<uint64_t, std::string> classNames;
  for (const auto& c : tree->classes) classNames[c.id] = c.name;
  for (const auto& m : tree->methods) {
    if (m.name == "area") classOfMethod[m.id] = classNames[m.classId];
  }
  std::map<std::string, uint32_t> calls;
  std::function<void(const frontend::UpdateNode&)> walk = [&](const frontend::UpdateNode& node) {
    if (classOfMethod.count(node.method)) calls[classOfMethod[node.method]] += node.count;
    for (const auto& child : node.children) walk(child);
  };
  walk(*tree->tree);
  EXPECT_EQ(calls, (std::map<std::string, uint32_t>{{"demo.Circle", 2}, {"demo.Square", 1}}));
}

TEST_F(AllocRecordingEndToEnd, BeforeTheAgentStartsTheSwitchesSayOnceThatNothingHappens) {
  controller("startAllocRecording0", "(Z)V", JNI_TRUE);
  controller("stopAllocRecording0", "()V");
  using Start = void (*)(bool, JNIEnv*);
  using Stop = void (*)(JNIEnv*);
  auto start = reinterpret_cast<Start>(agent.symbol("_Z19startAllocRecordingbP7JNIEnv_"));
  auto stop = reinterpret_cast<Stop>(agent.symbol("_Z18stopAllocRecordingP7JNIEnv_"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(stop, nullptr);
  start(true, agent.env());
  stop(agent.env());
  EXPECT_EQ(log.count("The native library has not been initialized."), 1);
  EXPECT_EQ(log.count("Profiling commands will be ignored."), 1);
  EXPECT_EQ(log.count("Did you forget the -agentpath parameter?"), 1);
  EXPECT_TRUE(standins::takeCalls(agent.env()).empty());
}

}  // namespace
