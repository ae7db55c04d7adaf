/*
 * Picks the record that stands for a tree node at an aggregation level, reading the tree without
 * changing it. getSelMethodDesc builds on getCumulMethodDesc, asking it again for each caller it
 * climbs to while the record found is filtered.
 */
#include "shared/AllocSelHelper.h"

#include <cstdint>

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/MethodDesc.h"

namespace {

constexpr int LEVEL_CLASS = 1;
constexpr int LEVEL_PACKAGE = 2;
constexpr int LEVEL_COMPONENT = 3;
constexpr int LAST_REAL_KIND = 49;  // kinds above are pseudo classes

// Null and 1 are markers, not objects, so this test has to come before any dereference of a
// record.
bool isSpecial(const MethodDesc* m) { return reinterpret_cast<uintptr_t>(m) <= 1; }

}  // namespace

MethodDesc* AllocSelHelper::getCumulMethodDesc(const CallStackTree* node, int level) {
  if (node == nullptr) return nullptr;
  MethodDesc* m = node->getMethodDesc();
  if (level == 0 || isSpecial(m)) return m;
  const ClassData* c = m->getClassData();
  if (c == nullptr || c->kind > LAST_REAL_KIND) return m;
  if (level == LEVEL_CLASS) return c->classMethodDesc;
  if (level == LEVEL_PACKAGE) return c->packageMethodDesc;
  if (level != LEVEL_COMPONENT) return nullptr;
  if (c->kind != 0) return c->classMethodDesc;
  // A marker record on the way up ends the search with null, even when a component lies above it.
  for (const CallStackTree* a = node->getParent(); a != nullptr; a = a->getParent()) {
    const MethodDesc* am = a->getMethodDesc();
    if (isSpecial(am)) return nullptr;
    const ClassData* ac = am->getClassData();
    if (ac != nullptr && ac->kind != 0) return ac->classMethodDesc;
  }
  return nullptr;
}

MethodDesc* AllocSelHelper::getSelMethodDesc(const CallStackTree* node, int level, bool skipFiltered) {
  MethodDesc* m = getCumulMethodDesc(node, level);
  if (!skipFiltered || isSpecial(m)) return m;
  while (m->getIsFiltered(false, false)) {
    MethodDesc* callerRecord = getCumulMethodDesc(node->getParent(), level);
    if (callerRecord == nullptr) return m;
    node = node->getParent();
    m = callerRecord;
    if (isSpecial(m)) return m;
  }
  return m;
}
