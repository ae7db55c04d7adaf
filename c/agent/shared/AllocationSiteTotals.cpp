/*
 * Sums objects per allocation node through a hash index, then replays each sum once into a tree;
 * addTo leaves the totals in place, so a second call would add them again.
 */
#include "shared/AllocationSiteTotals.h"

#include "shared/CallStackTree.h"
#include "shared/LiveHeapProfilingHelper.h"

void AllocationSiteTotals::add(CallStackTree* node, unsigned int size) {
  Site* site = _index.get(node);
  if (site == nullptr) {
    _sites.push_back(Site{node, 0, 0});
    site = &_sites.back();
    _index.put(node, site);
  }
  site->count += 1;
  site->bytes += static_cast<long long>(size);
}

void AllocationSiteTotals::addTo(CallStackTree* root, InstancePool<CallStackTree>* pool) {
  for (const Site& site : _sites) {
    LiveHeapProfilingHelper::addToAllocationTree(_path, site.node, site.count, site.bytes, root, pool);
  }
}
