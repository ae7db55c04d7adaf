// The "alloc" workload of the simulated VM recorded by the built library:
// once it has settled, command 3's rows and the allocation tree's totals
// equal a model computed from the workload's own plan, for each recording
// type. Each case is a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "AllocInVmTest.h"
#include "frontend/answers/AllocationTree.h"
#include "simvm/Workload.h"

namespace {

using heaptest::AllocInVmTest;
using heaptest::Rows;

struct TypeCase {
  const char* name;
  int type;
};

// Live and collected rows by class name from the plan file's lines:
// thread, stack, class, length, size, fate.
struct Model {
  Rows live, collected;
  int64_t liveBytes = 0, liveObjects = 0;
};

Model modelOf(const std::string& path) {
  Model m;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string thread, stack, cls, fate;
    int64_t length = 0, size = 0;
    fields >> thread >> stack >> cls >> length >> size >> fate;
    Rows& rows = fate == "freed" ? m.collected : m.live;
    rows[cls].first += 1;
    rows[cls].second += size;
    if (fate != "freed") {
      m.liveBytes += size;
      m.liveObjects += 1;
    }
  }
  return m;
}

class AllocWorkloadModel : public AllocInVmTest, public ::testing::WithParamInterface<TypeCase> {
 protected:
  void SetUp() override {
    tmpDir = agentcoretest::makeTempDir("allocplan");
    ASSERT_FALSE(tmpDir.empty());
    AllocInVmTest::SetUp();
  }
  void TearDown() override {
    if (workload) workload->stop();
    AllocInVmTest::TearDown();
  }
  std::string tmpDir;
  std::unique_ptr<simvm::Workload> workload;
};

TEST_P(AllocWorkloadModel, SettledRowsAndTreeTotalsEqualThePlan) {
  startConfigured("allocTreeRecordingType=\"" + std::to_string(GetParam().type) + "\"");
  const std::string plan = tmpDir + "/plan.txt";
  workload = simvm::makeAllocWorkload(600, plan);
  // Recording is whole once command 49 is answered; the agent enables
  // OBJECT_ALLOC before it has set everything up, so a workload started
  // first could allocate into a recording that is not yet on.
  recordAlloc(true);
  workload->start(agent.vm());
  for (int i = 0; i < 6000 && !workload->isSettled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(workload->isSettled());
  const Model model = modelOf(plan);
  ASSERT_FALSE(model.live.empty());
  ASSERT_FALSE(model.collected.empty());
  frontend::HeapUsageAnswer rows = heapUsage();
  EXPECT_EQ(this->rows(rows.live), model.live);
  EXPECT_EQ(this->rows(rows.collected), model.collected);

  frontend::AllocationTreeRequest request;
  request.view.kind = 1;
  auto tree = client.ask<frontend::AllocationTreeAnswer>(request.encode());
  ASSERT_TRUE(tree && tree->tree) << client.error();
  int64_t bytes = 0, objects = 0;
  for (const frontend::UpdateNode& top : tree->tree->children) {
    bytes += top.time;
    objects += top.count;
  }
  EXPECT_EQ(bytes, model.liveBytes);
  EXPECT_EQ(objects, model.liveObjects);
  EXPECT_EQ(agent.vm().gcDisableDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, AllocWorkloadModel,
                         ::testing::Values(TypeCase{"OnDemand", 1}, TypeCase{"Incremental", 2},
                                           TypeCase{"PerClass", 3}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

}  // namespace
