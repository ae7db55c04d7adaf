// A saved snapshot of allocation recording, loaded back through the
// stand-in LoadPerformer and served to a second front end, answers the heap
// rows, allocation trees and hot spots as the live agent did before the
// save. The printed text is compared: identities differ between sessions
// and read trees list siblings in reverse. Each case is a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AllocInVmTest.h"
#include "StandInCalls.h"
#include "frontend/answers/AllocationTree.h"
#include "frontend/answers/LoadData.h"

namespace {

using heaptest::AllocInVmTest;

// The number goes into the agent's allocTreeRecordingType option, and the name becomes the suffix
// of the test's name.
struct TypeCase {
  const char* name;
  int type;
};

// What one front end shows: names from the descriptions of its connection.
struct View {
  explicit View(frontend::Client& c) : client(c) {}
  frontend::Client& client;
  // IDs mean something only within one connection, so each front end needs a View of its own.
  // Sharing one would mix the identities of two sessions.
  std::map<uint64_t, std::string> names;
  std::vector<frontend::ClassDescription> classes;

  // Method names replace earlier ones under the same ID, while class descriptions are only
  // appended, so a class may be listed more than once. classId then takes the first match.
  void learn(const std::vector<frontend::MethodDescription>& methods,
             const std::vector<frontend::ClassDescription>& more) {
    for (const auto& m : methods) names[m.id] = m.name;
    classes.insert(classes.end(), more.begin(), more.end());
  }
  // Gives 0 for a name not described so far, so an answer that carries the class must have been
  // learned before a filter is built from it.
  uint64_t classId(const std::string& name) const {
    for (const auto& c : classes) {
      if (c.name == name) return c.id;
    }
    return 0;
  }
  // Prints the children of the node but not the node itself, two spaces deeper per level. Siblings
  // are ordered by falling time and then by name, which removes the order in which the tree was
  // sent. Looking up a method without a name adds an empty one to the map, so this cannot be
  // const.
  std::string text(const frontend::UpdateNode& node, int depth = 0) {
    std::vector<const frontend::UpdateNode*> children;
    for (const auto& c : node.children) children.push_back(&c);
    std::sort(children.begin(), children.end(), [this](const frontend::UpdateNode* x, const frontend::UpdateNode* y) {
      return x->time != y->time ? x->time > y->time : names[x->method] < names[y->method];
    });
    std::ostringstream out;
    for (const frontend::UpdateNode* c : children) {
      out << std::string(2 * depth, ' ') << names[c->method] << " " << c->time << " " << c->count << "\n";
      out << text(*c, depth + 1);
    }
    return out.str();
  }
  std::string heapClasses() {
    auto answer = client.ask<frontend::HeapUsageAnswer>(frontend::HeapUsageAnswer::request(false));
    // A failed request becomes part of the text, so the comparison prints the error instead of
    // stopping here.
    if (!answer) return "failed: " + client.error();
    // The descriptions have to be added before the loop below, which looks up the entries' names
    // in them.
    classes.insert(classes.end(), answer->classes.begin(), answer->classes.end());
    std::vector<std::string> lines;
    for (const auto* list : {&answer->live, &answer->collected}) {
      for (const frontend::HeapEntry& e : *list) {
        // The address of the list tells live rows from collected ones, which keeps two rows of the
        // same class apart after sorting.
        lines.push_back((list == &answer->live ? "live " : "collected ") + frontend::heapEntryName(e, classes) + " " +
                        std::to_string(e.bytes) + " " + std::to_string(e.count));
      }
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
  std::string tree(frontend::AllocViewParameters view) {
    frontend::AllocationTreeRequest request;
    request.view = std::move(view);
    auto answer = client.ask<frontend::AllocationTreeAnswer>(request.encode());
    if (!answer) return "failed: " + client.error();
    // Must come before text, because the nodes carry method IDs and their names arrive beside them
    // in the same answer.
    learn(answer->methods, answer->classes);
    return answer->tree ? text(*answer->tree) : "none";
  }
  std::string hotspots(frontend::AllocViewParameters view) {
    frontend::AllocationHotspotsRequest request;
    request.view = std::move(view);
    request.fullBacktraces = true;
    auto answer = client.ask<frontend::AllocationHotspotsAnswer>(request.encode());
    if (!answer) return "failed: " + client.error();
    learn(answer->methods, answer->classes);
    // The total is appended so that a wrong sum fails the comparison even when the rows agree.
    return (answer->hotspots ? text(*answer->hotspots) : "none") + "total " + std::to_string(answer->total);
  }
};

// Leaves the type filters and the package prefix at their defaults. Callers that want either set
// it on the result.
frontend::AllocViewParameters kind(uint32_t k, uint32_t level = 0) {
  frontend::AllocViewParameters view;
  view.kind = k;
  view.level = level;
  return view;
}

class LoadedViews : public AllocInVmTest, public ::testing::WithParamInterface<TypeCase> {
 protected:
  void SetUp() override {
    tmpDir = agentcoretest::makeTempDir("heapviews");
    ASSERT_FALSE(tmpDir.empty());
    // Set before the base SetUp, so that the value is in place for whatever that starts. The final
    // 1 replaces a TMPDIR already in the environment.
    setenv("TMPDIR", tmpDir.c_str(), 1);
    AllocInVmTest::SetUp();
  }
  // Every view the test compares, in order.
  std::vector<std::string> allViews(View& view) {
    std::vector<std::string> shown;
    // The test polls once by itself before calling this, so for both front ends this is the second
    // poll and like is compared with like.
    shown.push_back(view.heapClasses());
    // Three kinds at three levels make nine trees. With the heap rows, three filtered trees and
    // two hot-spot lists, the result has 15 texts.
    for (uint32_t k : {1u, 2u, 3u}) {
      for (uint32_t level : {0u, 1u, 2u}) shown.push_back(view.tree(kind(k, level)));
    }
    frontend::AllocViewParameters points = kind(1);
    // The class ID is looked up in the view's own session, since the ID of the live agent would
    // not name the class in the loaded one.
    points.filters = {{2, view.classId("demo.Point")}};
    shown.push_back(view.tree(points));
    frontend::AllocViewParameters arrays = kind(3);
    arrays.filters = {{8, 0}};
    shown.push_back(view.tree(arrays));
    frontend::AllocViewParameters package = kind(1);
    package.packagePrefix = "demo.";
    shown.push_back(view.tree(package));
    shown.push_back(view.hotspots(kind(1)));
    shown.push_back(view.hotspots(kind(3, 1)));
    return shown;
  }
  std::vector<std::string> kmrFiles() {
    std::vector<std::string> names;
    for (const std::string& name : agentcoretest::listDir(tmpDir)) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test
      // and "kmr" later in a name does not count.
      if (name.rfind("kmr", 0) == 0) names.push_back(name);
    }
    return names;
  }
  std::string tmpDir;
};

TEST_P(LoadedViews, ASavedSnapshotAnswersTheSameViewsAsTheLiveAgent) {
  startConfigured("allocTreeRecordingType=\"" + std::to_string(GetParam().type) + "\"");
  recordAlloc(true);
  std::vector<jobjectID> a = allocateAt({"serve"}, {{pointClass, 24}, {pointClass, 24}, {lineClass, 40}});
  std::vector<jobjectID> b = allocateAt({"serve", "pack"}, {{nullptr, 48}, {lineClass, 40}, {nullptr, 64}});
  // One object of 24, one of 40 and one of 48 bytes stay live, 112 together, while 24 + 40 + 64 =
  // 128 are collected. Live and collected views therefore differ and neither is empty.
  agent.vm().collect({a[1], b[1], b[2]});
  View live{client};
  const std::string liveRows = live.heapClasses();
  EXPECT_FALSE(liveRows.empty());
  // Taken before the save, with no allocation in between, so that the texts describe the state the
  // snapshot holds.
  const std::vector<std::string> before = allViews(live);

  const std::string path = tmpDir + "/alloc.kms";
  worker->run([path](simvm::SimThread& self) { snapshottest::saveSnapshot(self.env(), path); });
  simvm::SimThread& loader = agent.vm().startThread({"loader"});
  const int at = agentcoretest::freePort();
  // Shared with the posted task, which copies the pointer, so the value outlives this function if
  // an assertion leaves it early. The -1 stands until the load has returned.
  auto result = std::make_shared<std::atomic<int>>(-1);
  // Posted and not waited for at this point, because this thread has to act as the front end that
  // the load serves. Waiting here would keep it from ever connecting.
  simvm::Ticket done = loader.post([=](simvm::SimThread& self) {
    *result = snapshottest::loadSnapshot(self.env(), path, at, 27, nullptr);
  });
  frontend::Client second;
  connect(second, at);
  auto loadData = second.request(frontend::LoadDataAnswer::kCommand);
  ASSERT_TRUE(loadData) << second.error();
  auto data = frontend::LoadDataAnswer::parse(loadData->body);
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->failed);
  View loaded{second};
  loaded.learn(data->methods, data->classes);  // the loader's descriptions come with command 33
  // The first poll of each front end sends every non-zero row.
  EXPECT_EQ(loaded.heapClasses(), liveRows);
  std::vector<std::string> after = allViews(loaded);
  EXPECT_EQ(after, before);
  // With the on-demand build the loaded session keeps the live objects in a
  // scratch file while it lives.
  EXPECT_EQ(kmrFiles().size(), GetParam().type == 1 ? 1u : 0u);
  // The order matters from here on: the close lets the load finish, the wait bounds that to 20
  // seconds, and only then are the result final and the scratch files due to be gone.
  EXPECT_TRUE(second.close());
  ASSERT_TRUE(done.wait(simvm::Millis(20000)));
  EXPECT_EQ(*result, 1);
  EXPECT_TRUE(kmrFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Types, LoadedViews,
                         ::testing::Values(TypeCase{"OnDemand", 1}, TypeCase{"Incremental", 2},
                                           TypeCase{"PerClass", 3}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

}  // namespace
