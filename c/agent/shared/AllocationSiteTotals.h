#ifndef KELMORANT_SHARED_ALLOCATIONSITETOTALS_H
#define KELMORANT_SHARED_ALLOCATIONSITETOTALS_H

#include <deque>
#include <vector>

#include "shared/InstancePool.h"
#include "shared/PointerHashMap.h"

class CallStackTree;

// The objects of an on-demand allocation tree build, summed per allocation
// node before the tree is touched: a million objects at ten thousand sites
// then walk the tree ten thousand times, not a million, and each walk scans
// the children of every level on its path. The nodes keep the order in which
// they were first met, so the tree made from the totals has the same nodes,
// figures and sibling order as one made object by object.
class AllocationSiteTotals {
 public:
  AllocationSiteTotals() : _index(1024, 0.75f) {}
  AllocationSiteTotals(const AllocationSiteTotals&) = delete;
  AllocationSiteTotals& operator=(const AllocationSiteTotals&) = delete;

  void add(CallStackTree* node, unsigned int size);
  // Adds every node's objects and bytes along its path under root.
  void addTo(CallStackTree* root, InstancePool<CallStackTree>* pool);

 private:
  struct Site {
    CallStackTree* node;
    unsigned int count;
    long long bytes;
  };
  PointerHashMap<Site, CallStackTree*> _index;
  std::deque<Site> _sites;  // in the order first met; stable addresses for the index
  std::vector<CallStackTree*> _path;
};

#endif
