/*
 * Keeps a call tree whose nodes are linked by first child, next sibling and parent and hold a
 * time, a count and an optional monitor record. The owner adds nodes and books figures while views
 * may read, so new nodes and records are published with release stores. Propagated time climbs to
 * the nearest node on the open path and waits there in openValue until closeOpen passes it to the
 * parent. Clearing, freeing, printing, visiting and writing share one iterative walk, so a deep
 * tree needs no deep stack. read consumes the byte order that write produces.
 */
#include "shared/CallStackTree.h"

#include "shared/CSTVisitor.h"
#include "shared/ClassData.h"
#include "shared/DataReader.h"
#include "shared/DataWriter.h"
#include "shared/KelmorantAssert.h"
#include "shared/MethodDesc.h"

namespace {

// The iterative depth-first walk behind every whole-subtree operation of this
// file: pre(node) says whether to descend; post(node) runs after the
// children. With linksAfterPost the next sibling and the parent are read
// after post returned (a visitor may change them); without, before post runs,
// so post may hand the node to a pool.
template <bool linksAfterPost, class Pre, class Post>
void walk(CallStackTree* top, Pre pre, Post post) {
  CallStackTree* node = top;
  for (;;) {
    // A node whose pre returns false is treated as a leaf, so its post still runs.
    CallStackTree* child = pre(node) ? node->getFirstChild() : nullptr;
    if (child != nullptr) {
      node = child;
      continue;
    }
    // Climbs until a node has a next sibling. After a last child the parent is finished in turn,
    // which is how post reaches a node behind all its children.
    for (;;) {
      const bool atTop = node == top;
      CallStackTree* next = nullptr;
      CallStackTree* parent = nullptr;
      if (!linksAfterPost && !atTop) {
        next = node->getNextSibling();
        parent = node->getParent();
      }
      post(node);
      // Leaves before the links of top are used, so the walk stays inside the subtree and top may
      // already be back in a pool.
      if (atTop) return;
      if (linksAfterPost) {
        next = node->getNextSibling();
        parent = node->getParent();
      }
      if (next != nullptr) {
        node = next;
        break;
      }
      node = parent;
    }
  }
}

// Walks the children's subtrees (not the node itself).
template <class Pre>
void walkDescendants(const CallStackTree* node, Pre pre) {
  for (CallStackTree* child = node->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    walk<false>(child, pre, [](CallStackTree*) {});
  }
}

bool isViewVisible(const CallStackTree* node, bool useViewFilters) {
  return node->isVisibleMethodNode() && !node->getMethodDesc()->getIsViewFiltered(useViewFilters);
}

}  // namespace

void CallStackTree::clearFields() {
  static_assert(offsetof(CallStackTree, nextSibling) % 8 == 0 &&
                    offsetof(CallStackTree, monitorTimeValues) % 8 == 0,
                "the pool link and the fields around it must lie on poisoning granules");
  methodDesc = nullptr;
  lineNumber = 0;
  value = 0;
  secondValue = 0;
  parent = nullptr;
  firstChild = nullptr;
  openValue = 0;
  openChild = nullptr;
  childIndex = nullptr;
  nextSibling = nullptr;
  monitorTimeValues = nullptr;
}

CallStackTree::~CallStackTree() {
  // Children are taken off one leaf at a time, so no destructor below
  // this one has children left to delete.
  CallStackTree* node = this;
  for (;;) {
    while (node->firstChild != nullptr) node = node->firstChild;
    if (node == this) break;
    CallStackTree* up = node->parent;
    // The leaf is unhooked before it is deleted, and its sibling becomes the first child. Each
    // delete re-enters this destructor with a childless node, so the recursion stays one level
    // deep.
    up->firstChild = node->nextSibling;
    delete node;
    node = up;
  }
  delete monitorTimeValues;
  delete childIndex;
}

// Overwrites childIndex and monitorTimeValues without deleting them, so the node must own neither
// on entry. freeAll drops both before it hands a node to the pool.
void CallStackTree::initialize(CallStackTree* parentNode, CallStackTree* next, MethodDesc* method,
                               unsigned short line) {
  parent = parentNode;
  nextSibling = next;
  methodDesc = method;
  lineNumber = line;
  value = 0;
  secondValue = 0;
  firstChild = nullptr;
  openValue = 0;
  openChild = nullptr;
  childIndex = nullptr;
  monitorTimeValues = nullptr;
}

// Links at the head without looking for an equal child, so callers that want one node per call
// site use getChild or getOrAddChild first.
CallStackTree* CallStackTree::addChild(MethodDesc* method, unsigned short line,
                                       InstancePool<CallStackTree>* pool) {
  CallStackTree* child = pool->getInstance();
  child->initialize(this, firstChild, method, line);
  // The child is whole before a view can reach it.
  publication::storeRelease(firstChild, child);
  // An existing index must learn of the child, because look-ups then no longer walk the list.
  if (childIndex != nullptr) childIndex->addAtHead(child);
  return child;
}

// Links an existing node at the head and returns the child that was first before, or null. The
// node's parent field is left as it is.
CallStackTree* CallStackTree::addChild(CallStackTree* child) {
  KELMORANT_ASSERT(child != nullptr && "childTree");
  CallStackTree* former = firstChild;
  publication::storeRelease(child->nextSibling, former);
  publication::storeRelease(firstChild, child);
  if (childIndex != nullptr) childIndex->addAtHead(child);
  return former;
}

CallStackTree* CallStackTree::getChild(const MethodDesc* method, unsigned short line) const {
  // The acquire load pairs with the release store in getOrAddChild, so a view that sees the index
  // also sees its entries.
  if (const ChildIndex* index = publication::loadAcquire(childIndex)) return index->find(method, line);
  for (CallStackTree* child = getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (child->methodDesc == method && child->lineNumber == line) return child;
  }
  return nullptr;
}

CallStackTree* CallStackTree::getOrAddChild(MethodDesc* method, unsigned short line,
                                            InstancePool<CallStackTree>* pool) {
  // Lists up to this long are walked; a longer one is indexed once, by the
  // tree's owner (the only one who adds), when a look-up walked it.
  constexpr int kWalkedSiblings = 8;
  CallStackTree* found = nullptr;
  if (childIndex != nullptr) {
    found = childIndex->find(method, line);
  } else {
    int walked = 0;
    for (CallStackTree* child = firstChild; child != nullptr && found == nullptr; child = child->nextSibling) {
      if (child->methodDesc == method && child->lineNumber == line) found = child;
      ++walked;
    }
    // walked counts the children looked at, including a match. A match in ninth place gives 9 and
    // builds the index; a match in third place of a hundred gives 3 and does not.
    if (walked > kWalkedSiblings) {
      ChildIndex* index = new ChildIndex();
      // The list runs from newest to oldest, hence addBehind here but addAtHead for children added
      // later.
      for (CallStackTree* child = firstChild; child != nullptr; child = child->nextSibling) index->addBehind(child);
      publication::storeRelease(childIndex, index);
    }
  }
  return found != nullptr ? found : addChild(method, line, pool);
}

// Look-ups walk the list again afterwards, until a long walk in getOrAddChild builds a new index.
void CallStackTree::dropChildIndex() {
  ChildIndex* index = childIndex;
  publication::storeRelease(childIndex, static_cast<ChildIndex*>(nullptr));
  delete index;
}

// Adds time to this node and its ancestors up to the first one that is its parent's open child,
// and leaves it pending there. With root, A and B open and C a closed child of B, booking 10 at C
// adds 10 to the values of C and B and to B's openValue; A and the root stay unchanged until B
// closes. This spares the climb to the root on each event.
void CallStackTree::bookOpen(long long amount) {
  publication::addRelaxed(value, amount);
  CallStackTree* node = this;
  while (node->parent != nullptr && publication::loadRelaxed(node->parent->openChild) != node) {
    node = node->parent;
    publication::addRelaxed(node->value, amount);
  }
  if (node->parent != nullptr) publication::addRelaxed(node->openValue, amount);
}

// Takes a node off the open path and hands its pending time to the parent. If B holds 10, A gains
// 10 in value and in openValue, and closing A then gives the root its 10. Paths must therefore be
// closed from the deepest node upwards.
void CallStackTree::closeOpen() {
  CallStackTree* up = parent;
  if (up == nullptr) return;
  const long long amount = openValue;
  // A view reading meanwhile may miss the amount for a moment, never count
  // it twice: the node leaves the path before the parent gains the amount,
  // and a reader that loads (with acquire) the parent's gain also sees the
  // node gone.
  publication::storeRelease(up->openChild, static_cast<CallStackTree*>(nullptr));
  if (amount == 0) return;
  publication::storeRelease(up->value, up->value + amount);
  // The parent's own ancestors have not seen the amount yet, so it becomes pending there too. The
  // root has no one to pass it to.
  if (up->parent != nullptr) publication::storeRelease(up->openValue, up->openValue + amount);
  publication::storeRelaxed(openValue, 0LL);
}

// Moves the end of the open path from one node to another. Null stands for no path: a null from
// just opens, a null to just closes. The single steps down and up, a call and a return, avoid
// rebuilding the path.
void CallStackTree::moveOpenEnd(CallStackTree* from, CallStackTree* to) {
  if (from == to) return;
  if (to != nullptr && from != nullptr && to->parent == from) {
    to->openFrom();
    return;
  }
  if (from != nullptr && from->parent == to) {
    from->closeOpen();
    return;
  }
  // Runs from the deepest node up, so pending time reaches a parent before that parent passes on
  // its own. Shared ancestors are closed here as well and opened again below.
  for (CallStackTree* node = from; node != nullptr && node->parent != nullptr; node = node->parent) {
    node->closeOpen();
  }
  for (CallStackTree* node = to; node != nullptr && node->parent != nullptr; node = node->parent) {
    node->openFrom();
  }
}

MonitorTimeValues* CallStackTree::ensureMonitorTimeValues() {
  MonitorTimeValues* record = monitorTimeValues;  // only the owner creates it
  if (record == nullptr) {
    record = new MonitorTimeValues();
    // Published after construction, so a view that loads the pointer with acquire sees a complete
    // record.
    publication::storeRelease(monitorTimeValues, record);
  }
  return record;
}

void CallStackTree::deleteMonitorTimeValues() {
  MonitorTimeValues* record = monitorTimeValues;
  publication::storeRelease(monitorTimeValues, static_cast<MonitorTimeValues*>(nullptr));
  delete record;
}

// The bookings below run on every recorded event (the owner is the only
// writer of values and counts, so a relaxed load and store add).
void CallStackTree::addValue(long long amount, bool propagate) {
  // Without propagation the amount stays out of openValue too, so closing the path does not carry
  // it to the ancestors.
  if (!propagate) {
    publication::addRelaxed(value, amount);
    return;
  }
  bookOpen(amount);
}

void CallStackTree::addSecondValue(unsigned int amount, bool propagate) {
  if (!propagate) {
    publication::addRelaxed(secondValue, amount);
    return;
  }
  // Counts have no pending part: they reach the root at once, unlike the time in bookOpen.
  for (CallStackTree* node = this; node != nullptr; node = node->parent) {
    publication::addRelaxed(node->secondValue, amount);
  }
}

// With propagation, an amount of 40 adds 1 call and 40 to the node and to each ancestor directly.
// openValue is not touched, so closeOpen does not pass the 40 on a second time.
void CallStackTree::countAndAdd(unsigned int amount, bool propagate) {
  for (CallStackTree* node = this; node != nullptr; node = propagate ? node->parent : nullptr) {
    publication::addRelaxed(node->secondValue, 1u);
    publication::addRelaxed(node->value, static_cast<long long>(amount));
  }
}

// Reverses one countAndAdd of the same amount made without propagation; ancestors keep their
// figures.
void CallStackTree::decreaseAndRemove(unsigned int amount) {
  publication::addRelaxed(secondValue, -1);
  publication::addRelaxed(value, -static_cast<long long>(amount));
}

// Meant for a node without a monitor record, since the pointer is replaced without a delete. A
// source without a record leaves the field unchanged.
void CallStackTree::copyValues(const CallStackTree* source) {
  value = source->getValue();
  secondValue = source->getSecondValue();
  if (const MonitorTimeValues* record = source->getMonitorTimeValues()) {
    monitorTimeValues = new MonitorTimeValues();
    monitorTimeValues->copyValues(record);
  }
}

bool CallStackTree::hasVisibleChildren(int threshold) const {
  // Threshold 0 accepts a child whose time is 0. A threshold above 0 has to be exceeded: with 10,
  // a child of 10 does not count.
  if (threshold == 0) return getFirstChild() != nullptr;
  for (CallStackTree* child = getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (child->getValue() > static_cast<long long>(threshold)) return true;
  }
  return false;
}

// Returns the one child above the threshold, or null if there is none or more than one. With
// threshold 10, children of 5 and 20 give the 20; children of 20 and 30 give null. Unlike in
// hasVisibleChildren, a child of time 0 is skipped at threshold 0.
CallStackTree* CallStackTree::getSingleChild(int threshold) const {
  CallStackTree* found = nullptr;
  for (CallStackTree* child = getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (child->getValue() <= static_cast<long long>(threshold)) continue;
    if (found != nullptr) return nullptr;
    found = child;
  }
  return found;
}

long long CallStackTree::getChildrenValue(bool lookThroughFiltered) const {
  long long sum = 0;
  if (!lookThroughFiltered) {
    for (CallStackTree* child = getFirstChild(); child != nullptr; child = child->getNextSibling()) {
      sum += child->getValue();
    }
    return sum;
  }
  // Sums the topmost visible nodes below this one. A filtered child of 100 with visible children
  // of 60 and 10 contributes 70. The walk stops at a visible node because its time already covers
  // its callees.
  walkDescendants(this, [&sum](CallStackTree* node) {
    if (!node->isVisibleMethodNode()) return true;  // stands for its own children
    sum += node->getValue();
    return false;
  });
  return sum;
}

unsigned int CallStackTree::getChildrenSecondValue(bool lookThroughFiltered) const {
  unsigned int sum = 0;
  if (!lookThroughFiltered) {
    for (CallStackTree* child = getFirstChild(); child != nullptr; child = child->getNextSibling()) {
      sum += child->getSecondValue();
    }
    return sum;
  }
  walkDescendants(this, [&sum](CallStackTree* node) {
    if (!node->isVisibleMethodNode()) return true;
    sum += node->getSecondValue();
    return false;
  });
  return sum;
}

// Looks at all depths, not just at direct children.
bool CallStackTree::hasUnfilteredChildren(bool useViewFilters) const {
  bool found = false;
  walkDescendants(this, [&found, useViewFilters](CallStackTree* node) {
    // The walk has no early exit, so after a hit the remaining nodes are refused one by one.
    if (found) return false;
    found = isViewVisible(node, useViewFilters);
    return !found;
  });
  return found;
}

bool CallStackTree::isVisibleMethodNode() const {
  // The order matters: methodDesc is dereferenced only after isRealMethod has accepted it.
  return isRealMethod(methodDesc) && !methodDesc->getIsFiltered(false, false);
}

// The root and its direct children answer false whatever their method is.
bool CallStackTree::isFilteredBelowFirstLevel() const {
  return parent != nullptr && parent->parent != nullptr && !isVisibleMethodNode();
}

// Drops the first-level children that are neither visible nor real methods with a visible node
// somewhere below, and frees their subtrees. Their time and count can live on in one summary node
// without a method: removed children of 30 and 12 give a summary of 42.
void CallStackTree::removeFilteredFirstLevelNodes(InstancePool<CallStackTree>* pool,
                                                  bool useViewFilters, bool summary,
                                                  PointerHashMap<std::vector<long long>, void*>* idMap) {
  long long sum = 0;
  unsigned int count = 0;
  CallStackTree* kept = nullptr;  // the last child that stays
  CallStackTree* child = firstChild;
  while (child != nullptr) {
    // Read first, because the child may be in the pool by the end of this round.
    CallStackTree* next = child->nextSibling;
    const bool stays = isViewVisible(child, useViewFilters) ||
                       (isRealMethod(child->methodDesc) && child->hasUnfilteredChildren(useViewFilters));
    if (stays) {
      kept = child;
    } else {
      if (kept == nullptr) {
        firstChild = next;
      } else {
        kept->nextSibling = next;
      }
      // Nodes with the unrecorded marker are removed as well, but their figures do not enter the
      // summary.
      if (child->methodDesc != unrecordedMarker()) {
        sum += child->getValue();
        count += child->secondValue;
      }
      child->nextSibling = nullptr;
      // Must precede freeAll, or the map would keep keys for nodes that the pool can hand out
      // again.
      if (idMap != nullptr) {
        walk<false>(child, [idMap](CallStackTree* node) {
          delete idMap->remove(node);
          return true;
        }, [](CallStackTree*) {});
      }
      child->freeAll(pool);
    }
    child = next;
  }
  // The index still lists removed children, so it goes before addChild could extend it and before
  // the next look-up.
  if (childIndex != nullptr) dropChildIndex();
  // Added even when no child was removed, then with time and count 0.
  if (summary) {
    CallStackTree* node = addChild(nullptr, 0, pool);
    node->value = sum;
    node->secondValue = count;
  }
}

void CallStackTree::clearAll() {
  walk<false>(this, [](CallStackTree*) { return true; }, [](CallStackTree* node) {
    node->value = 0;
    node->openValue = 0;
    node->secondValue = 0;
    MonitorTimeValues* record = node->monitorTimeValues;
    if (record == nullptr) return;
    // The annotation id lives in the record, so a record with an id is cleared in place and the
    // others are deleted.
    if (record->getAnnotationId() == 0) {
      node->deleteMonitorTimeValues();
    } else {
      record->clear(false);
    }
  });
}

// Clears figures but keeps the nodes. The comparison covers direct children only, so keep is
// spared only as a child of this node; its figures then stay while this node's own go to 0.
void CallStackTree::clearSubtreesExcept(const CallStackTree* keep, long long) {
  for (CallStackTree* child = getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (child != keep) child->clearAll();
  }
  setValue(0);
  secondValue = 0;
}

// Returns the subtree to the pool, children before parents. It does not unlink the top node from
// its parent or siblings, so the caller does that first, as freeChildren and
// removeFilteredFirstLevelNodes do.
void CallStackTree::freeAll(InstancePool<CallStackTree>* pool) {
  walk<false>(this, [](CallStackTree*) { return true; }, [pool](CallStackTree* node) {
    node->firstChild = nullptr;
    node->deleteMonitorTimeValues();
    node->dropChildIndex();
    pool->freeInstance(node);
  });
}

void CallStackTree::freeChildren(InstancePool<CallStackTree>* pool) {
  CallStackTree* child = firstChild;
  firstChild = nullptr;
  // Would otherwise point to a node in the pool, and bookOpen compares against it.
  openChild = nullptr;
  dropChildIndex();
  while (child != nullptr) {
    CallStackTree* next = child->nextSibling;
    child->freeAll(pool);
    child = next;
  }
}

void CallStackTree::print(FILE* out, int indent) const {
  int depth = indent;
  walk<false>(
      const_cast<CallStackTree*>(this),
      [out, &depth](CallStackTree* node) {
        fprintf(out, "%*s", depth, "");
        const long long annotation = node->getAnnotationId();
        MethodDesc* method = node->methodDesc;
        if (method == nullptr) {
          fprintf(out, "root (%u, %lld), an: %lld\n", node->getSecondValue(), node->getValue(), annotation);
        } else if (method == unrecordedMarker()) {
          fprintf(out, "1 (%u, %lld), an: %lld\n", node->getSecondValue(), node->getValue(), annotation);
        } else {
          const ClassData* classData = method->getClassData();
          fprintf(out, "%s.%s (%u, %lld %p) ln: %d, an: %lld\n",
                  classData != nullptr ? classData->getClassName() : "",
                  method->getMethodName(), node->getSecondValue(), node->getValue(),
                  static_cast<void*>(method), node->lineNumber, annotation);
        }
        // Raised here and lowered in the post step, so siblings print at the same indent.
        depth += 4;
        return true;
      },
      [&depth](CallStackTree*) { depth -= 4; });
  fflush(out);
}

// Links are read after postVisit, so a visitor may relink the node there but must not release it.
void CallStackTree::depthFirstTraversal(CSTVisitor* visitor) {
  walk<true>(this, [visitor](CallStackTree* node) { return visitor->preVisit(node); },
             [visitor](CallStackTree* node) { visitor->postVisit(node); });
}

// Writes an opening 1, then for each node its children, a 0 and its entry, with a 1 before each
// child. A root with children A and B gives 1, 1, 0, A, 1, 0, B, 0, root. read starts behind the
// opening 1.
void CallStackTree::write(DataWriter* out, int flags) const {
  out->writeByte(1);
  walk<false>(
      const_cast<CallStackTree*>(this),
      [out](CallStackTree* node) {
        if (node->getFirstChild() != nullptr) out->writeByte(1);
        return true;
      },
      [this, out, flags](CallStackTree* node) {
        out->writeByte(0);
        node->writeEntry(out, flags);
        if (node != this && node->getNextSibling() != nullptr) out->writeByte(1);
      });
}

// The fields carry no tags, so their order must match readEntry and the reader must pass matching
// flags.
void CallStackTree::writeEntry(DataWriter* out, int flags) const {
  if ((flags & FIELD_NODE_ID) != 0) out->writeID(const_cast<CallStackTree*>(this));
  if ((flags & FIELD_METHOD_ID) != 0) out->writeID(methodDesc);
  if ((flags & FIELD_LINE) != 0) out->writeU2(static_cast<short>(lineNumber));
  if ((flags & FIELD_TIME) != 0) out->writeJLong(getValue());
  if ((flags & FIELD_COUNT) != 0) out->writeU4(static_cast<int>(getSecondValue()));
  if ((flags & FIELD_MONITOR) != 0) {
    const MonitorTimeValues* record = getMonitorTimeValues();
    if (record == nullptr) {
      out->writeByte(0);
    } else {
      out->writeByte(1);
      record->write(out);
    }
  }
}

// Rebuilds the tree without recursion: a 1 goes down into a new child, and an entry finishes a
// node and returns to its parent. Children are linked at the head, so A, B in the stream become B,
// A in the list.
void CallStackTree::read(DataReader* in, int flags, InstancePool<CallStackTree>* pool, int version) {
  // Children are linked here before their call sites are known.
  if (childIndex != nullptr) dropChildIndex();
  CallStackTree* node = this;
  for (;;) {
    // The marker byte: 1 opens a child record, anything else ends the list.
    if (in->readByte(0) == 1) {
      CallStackTree* child = pool->getInstance();
      child->initialize(node, node->firstChild, nullptr, 0);
      node->firstChild = child;
      node = child;
      continue;
    }
    node->readEntry(in, flags, version);
    // This node's own entry comes last and ends the read.
    if (node == this) return;
    node = node->parent;
  }
}

void CallStackTree::readEntry(DataReader* in, int flags, int version) {
  if ((flags & FIELD_NODE_ID) != 0) in->readOldID(this);
  if ((flags & FIELD_METHOD_ID) != 0) {
    if ((flags & FIELD_RESOLVE_METHOD) != 0) {
      methodDesc = static_cast<MethodDesc*>(in->readAndUpdateID());
    } else {
      // The reader receives the address of the field here, not a request for a resolved value.
      in->readUpdatableID(reinterpret_cast<void**>(&methodDesc));
    }
  }
  // Older streams hold no line number, so nothing may be consumed for them and the field keeps its
  // value.
  if ((flags & FIELD_LINE) != 0 && version >= 8) {
    lineNumber = static_cast<unsigned short>(in->readU2(0));
  }
  if ((flags & FIELD_TIME) != 0) value = in->readJLong(0);
  if ((flags & FIELD_COUNT) != 0) secondValue = static_cast<unsigned int>(in->readU4(0));
  bool hasLegacyId = false;
  long long legacyId = 0;
  if ((flags & FIELD_LEGACY_ANNOTATION) != 0 && version >= 9 && version <= 18 &&
      in->readByte(0) != 0) {
    hasLegacyId = true;
    // Keeps the low 32 bits and extends the sign, so 0xFFFFFFFF becomes -1.
    legacyId = static_cast<int>(reinterpret_cast<unsigned long long>(in->readVarID()));
  }
  if ((flags & FIELD_MONITOR) != 0) {
    deleteMonitorTimeValues();
    if (in->readByte(0) == 1) ensureMonitorTimeValues()->read(in, version);
  }
  // Set last, because the monitor step above deletes the record that would hold the id.
  if (hasLegacyId) setAnnotationId(legacyId);
}
