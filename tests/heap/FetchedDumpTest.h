// Heap-dump tests that fetch the dump over command 7: the fetch, the test
// front end's decoding of the file, and the allocation sites the dump's
// records name, read from snapshot section 2.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AllocInVmTest.h"
#include "frontend/HeapDumpFile.h"
#include "frontend/Snapshot.h"
#include "frontend/answers/HeapDump.h"
#include "frontend/answers/HeapSections.h"
#include "frontend/answers/SaveSnapshot.h"

namespace heaptest {

using frontend::HeapDumpAnswer;
using frontend::HeapDumpFile;
using frontend::HeapDumpRequest;

// Fetches dumps and gives their numeric ids readable names. The descriptions in each fetched
// answer join known and knownMethods; decode parses dump bytes with the classes gathered so far,
// and allocationSites saves a snapshot and maps its tree nodes to call paths. Answers carrying the
// descriptions must therefore come first, since a method not yet described is shown as "?".
class FetchedDumpTest : public AllocInVmTest {
 protected:
  std::optional<HeapDumpAnswer> fetch(const HeapDumpRequest& request) { return fetch(request.encode()); }
  std::optional<HeapDumpAnswer> fetch(const std::vector<uint8_t>& payload) {
    auto answer = client.ask<HeapDumpAnswer>(payload);
    EXPECT_TRUE(answer) << client.error();
    if (answer) {
      known.insert(known.end(), answer->classes.begin(), answer->classes.end());
      knownMethods.insert(knownMethods.end(), answer->methods.begin(), answer->methods.end());
    }
    return answer;
  }

  std::optional<HeapDumpFile> decode(const std::vector<uint8_t>& bytes) {
    std::string error;
    auto file = HeapDumpFile::parse(bytes, HeapDumpFile::fromDescriptions(known), &error);
    EXPECT_TRUE(file) << error;
    return file;
  }

  // Searches from the back, so the newest description of an id wins. The pointer goes into known
  // and may dangle once another answer is added.
  const frontend::ClassDescription* describedClass(uint64_t id) {
    for (auto it = known.rbegin(); it != known.rend(); ++it)
      if (it->id == id) return &*it;
    return nullptr;
  }
  // Gives names such as "demo.Shop.pack", or "?.pack" when the method is known but its class is
  // not.
  std::string methodName(uint64_t id) {
    for (const frontend::MethodDescription& m : knownMethods) {
      if (m.id != id) continue;
      const frontend::ClassDescription* cls = describedClass(m.classId);
      return (cls ? cls->name : "?") + "." + m.name;
    }
    return "?";
  }

  // Section 2 of a snapshot: node identity -> path of method names.
  std::map<uint64_t, std::vector<std::string>> allocationSites(uint64_t* notRecorded) {
    return allocationSites(notRecorded, nullptr);
  }
  // The same, also handing out the decoded tree.
  std::map<uint64_t, std::vector<std::string>> allocationSites(uint64_t* notRecorded, frontend::AllocNode* root) {
    std::map<uint64_t, std::vector<std::string>> sites;
    // Every call saves a new snapshot. If saving or parsing fails, the map is empty and the output
    // arguments keep their values.
    auto save = client.ask<frontend::SaveSnapshotAnswer>(frontend::SaveSnapshotAnswer::request(false));
    EXPECT_TRUE(save && save->status == 1u) << client.error();
    if (!save || save->status != 1) return sites;
    std::string error;
    auto snapshot = frontend::Snapshot::parse(save->stream, error);
    EXPECT_TRUE(snapshot) << error;
    if (!snapshot) return sites;
    std::vector<uint8_t> body = snapshot->body(2);
    frontend::BufferSource source(body);
    frontend::WireReader in(source);
    auto tree = frontend::AllocationTreeSection::read(in);
    EXPECT_TRUE(tree && tree->root);
    if (!tree || !tree->root) return sites;
    std::vector<std::string> path;
    std::function<void(const frontend::AllocNode&)> walk = [&](const frontend::AllocNode& node) {
      // Written only when a node with method 1 turns up, so the caller should set a start value.
      if (node.method == 1) *notRecorded = node.id;
      // The path is copied before the children extend it; the root's own path is empty.
      sites[node.id] = path;
      for (const frontend::AllocNode& child : node.children) {
        // Method ids 0 and 1 give an empty name instead of being skipped, which keeps the path as
        // long as the node is deep.
        path.push_back(child.method > 1 ? methodName(child.method) : "");
        walk(child);
        path.pop_back();
      }
    };
    walk(*tree->root);
    // Copied because the decoded tree ends with this method.
    if (root != nullptr) *root = *tree->root;
    return sites;
  }
};

}  // namespace heaptest
