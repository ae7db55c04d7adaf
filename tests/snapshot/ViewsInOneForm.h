// Every view a front end asks of the CPU part and its neighbours, asked of
// one connection in a fixed order and put into one form, so that the live
// agent's answers and a loaded snapshot's can be compared byte for byte:
// each answer is decoded, its identities mapped into one space (the loaded
// session's, through command 33's translations), sibling lists and
// map-ordered lists sorted (trees read from a stream reverse their
// siblings, maps keyed by address iterate by address) and encoded again.
// Clock fields (the time of 35, 36 and 74) are left out; description tails
// are gathered as a set of names, since which answer carries a description
// depends on what the connection was sent before.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend/Client.h"
#include "frontend/Wire.h"
#include "frontend/answers/LoadData.h"

namespace snapshottest {

using IdMap = std::function<uint64_t(uint64_t)>;

// Identities as they are.
IdMap sameIds();
// A live identity to the loaded session's, through command 33's record and
// thread translations (identities it does not name stay as they are).
IdMap translation(const frontend::LoadDataAnswer& loadData);

struct ViewsInOneForm {
  // Request name ("41 whole tree") to its answer in one form; a request that
  // failed or did not decode maps to "failed: ...".
  std::map<std::string, std::vector<uint8_t>> answers;
  std::vector<std::string> order;   // the requests in the order asked
  std::set<std::string> described;  // method and class names of every description tail
};

class OneForm;

// The answers of one connection, decoded and kept until the identities they
// are to be mapped with are known (the live side's translations come with
// the loaded snapshot).
class AskedViews {
 public:
  ViewsInOneForm inOneForm(const IdMap& answerIds) const;

 private:
  friend class Asker;
  struct Asked {
    std::string name;
    std::function<void(frontend::WireWriter&, OneForm&)> encode;
  };
  std::vector<Asked> asked_;
};

// Commands 60, 11, 41, 9, 42, 10, 50, 79, 35 (twice), 36, 37 (groupings 1,
// 2 and 7), 75 of the given display ids, 65, 72, 74 and 22, in that order.
// `thread` (a live identity, 0 for none) is asked for alone in 41 and 42;
// `requestIds` maps it to this side's.
AskedViews askEveryView(frontend::Client& client, const IdMap& requestIds, uint64_t thread,
                        const std::vector<uint32_t>& monitorDisplayIds);

// The requests whose answers differ, with both forms in hex, for a failure
// message; empty when the two agree (descriptions included).
std::string differences(const ViewsInOneForm& live, const ViewsInOneForm& loaded);

}  // namespace snapshottest
