#ifndef KELMORANT_SHARED_CALLSTACKTREE_H
#define KELMORANT_SHARED_CALLSTACKTREE_H

#include <cstddef>
#include <cstdio>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "shared/ChildIndex.h"
#include "shared/InstancePool.h"
#include "shared/MonitorTimeValues.h"
#include "shared/PointerHashMap.h"
#include "shared/Publication.h"

class CSTVisitor;
class DataReader;
class DataWriter;
class MethodDesc;

// The node of every call tree: a thread's CPU tree and annotation tree, merged
// and aggregated views, hot-spot backtraces, allocation trees and the trees
// read back from snapshots and the swap file. A node stands for one call site:
// a method entered from the parent node at one line, with its inclusive value
// (time in microseconds, or bytes in allocation trees) and count.
//
// Invariants: children form a singly linked list from firstChild along
// nextSibling, newest first; every node's parent is the node whose list holds
// it (the walks below climb through parent links, so whoever links a node by
// hand sets its parent too); a parent never holds two children with the same
// (method, line) when children are made through getChild and addChild. A node
// owns its children and its side record. The method is null for a root or a
// summary node and the value 1 (unrecordedMarker) for the node of entries
// whose stack was not recorded; neither is ever dereferenced.
//
// Walks are iterative, so a tree as deep as the frame stack allows (10000
// levels by default) needs no stack depth. No locking: the tree's owner
// guards it. A thread's own tree grows on its recording path while views
// read it (shared/Publication.h): a new child and a new side record are
// published by a release store of the link to them, the links are loaded
// with acquire, value and count are relaxed atomics.
//
// Open path: a thread's own tree books a period on the current node only,
// not on every ancestor, so that an event costs the same at any depth. The
// nodes from the root to the current node form the open path, linked by
// openChild; each holds in openValue what was booked below its parent
// during the current call and not yet added to the parent's value. A
// node's inclusive value (getValue) is its value plus the openValue of every
// node below it on the open path; off the path that sum is empty. An exit
// (closeOpen) hands the leaving node's openValue to its parent, by release
// stores that readers of values and open values load with acquire. Trees
// that no recorder walks never open a path, and their values are what they
// book.
class CallStackTree {
 public:
  // Field flags of the tree record (write, writeEntry, read).
  static constexpr int FIELD_NODE_ID = 0x01;
  static constexpr int FIELD_METHOD_ID = 0x02;
  static constexpr int FIELD_TIME = 0x04;
  static constexpr int FIELD_COUNT = 0x08;
  static constexpr int FIELD_MONITOR = 0x10;
  static constexpr int FIELD_LINE = 0x20;
  static constexpr int FIELD_LEGACY_ANNOTATION = 0x40;  // read only, versions 9 to 18
  static constexpr int FIELD_RESOLVE_METHOD = 0x80;     // read only: map the method ID at once

  // Flag sets of the contexts that write and read trees.
  static constexpr int FLAGS_SWAP_CALL_TREE = 126;        // thread's call tree, swap file and snapshot
  static constexpr int FLAGS_SWAP_ANNOTATION_TREE = 114;  // thread's annotation tree
  static constexpr int FLAGS_SNAPSHOT_CALL_TREE = 254;    // reading a call tree, version 19 on
  static constexpr int FLAGS_OLD_SNAPSHOT_CALL_TREE = 255;  // reading a call tree, before 19
  static constexpr int FLAGS_SNAPSHOT_ANNOTATION_TREE = 242;
  static constexpr int FLAGS_ALLOCATION_TREE = 46;
  static constexpr int FLAGS_SNAPSHOT_ALLOCATION_TREE = 174;
  static constexpr int FLAGS_HEAPDUMP_TREE = 35;
  static constexpr int FLAGS_SNAPSHOT_HEAPDUMP_TREE = 163;
  static constexpr int FLAGS_PATH_TREE = 34;  // (method, line) paths of view requests

  // Lines that mark invocations of exceptional methods below their caller.
  static constexpr unsigned short LINE_EXCEPTIONAL_RUNNING = 65532;  // invocation in progress
  static constexpr unsigned short LINE_EXCEPTIONAL_REST = 65531;     // invocations out of the slots
  static constexpr unsigned short LINE_EXCEPTIONAL_FIRST_SLOT = 65530;
  static constexpr unsigned short LINE_EXCEPTIONAL_LOWEST = 65031;
  static constexpr int MAX_EXCEPTIONAL_SLOTS = 500;

  // The method value of the node of entries whose stack was not recorded.
  static MethodDesc* unrecordedMarker() { return reinterpret_cast<MethodDesc*>(1); }
  // Neither null (root, summary) nor the unrecorded marker.
  static bool isRealMethod(const MethodDesc* method) {
    return method != nullptr && method != unrecordedMarker();
  }
  // Lines 65031 to 65530: a slot that keeps one finished exceptional invocation.
  static bool isExceptionalSlotLine(unsigned short line) {
    return line >= LINE_EXCEPTIONAL_LOWEST && line <= LINE_EXCEPTIONAL_FIRST_SLOT;
  }

  CallStackTree() { clearFields(); }
  CallStackTree(const CallStackTree&) = delete;
  CallStackTree& operator=(const CallStackTree&) = delete;
  // Deletes the whole subtree and the side records (to the heap, not a pool).
  ~CallStackTree();

  // Sets the links and the call site and zeroes values, children and side
  // record (the caller has released a former side record).
  void initialize(CallStackTree* parent, CallStackTree* nextSibling, MethodDesc* method,
                  unsigned short line);

  // A new child for (method, line) from the pool, put at the head of the list.
  CallStackTree* addChild(MethodDesc* method, unsigned short line, InstancePool<CallStackTree>* pool);
  // Puts an existing node at the head of the list, setting only its
  // nextSibling (the caller sets its parent); returns the former head.
  CallStackTree* addChild(CallStackTree* child);
  // The first child with that call site, or null.
  CallStackTree* getChild(const MethodDesc* method, unsigned short line) const;
  // The child for (method, line), made from the pool when missing. A long
  // list gets an index (ChildIndex), so the look-up does not walk it.
  CallStackTree* getOrAddChild(MethodDesc* method, unsigned short line,
                               InstancePool<CallStackTree>* pool);

  MethodDesc* getMethodDesc() const { return methodDesc; }
  void setMethodDesc(MethodDesc* method) { methodDesc = method; }
  unsigned short getLineNumber() const { return lineNumber; }
  void setLineNumber(unsigned short line) { lineNumber = line; }
  // The inclusive value (see Open path above).
  long long getValue() const { return publication::loadAcquire(value) + openBelow(); }
  // Makes the inclusive value v.
  void setValue(long long v) { publication::storeRelaxed(value, v - openBelow()); }
  unsigned int getSecondValue() const { return publication::loadRelaxed(secondValue); }
  void setSecondValue(unsigned int count) { publication::storeRelaxed(secondValue, count); }
  CallStackTree* getParent() const { return parent; }
  void setParent(CallStackTree* node) { parent = node; }
  CallStackTree* getFirstChild() const { return publication::loadAcquire(firstChild); }
  CallStackTree* getNextSibling() const { return publication::loadAcquire(nextSibling); }
  bool hasChildren() const { return getFirstChild() != nullptr; }
  MonitorTimeValues* getMonitorTimeValues() const { return publication::loadAcquire(monitorTimeValues); }
  // The side record, created when missing.
  MonitorTimeValues* ensureMonitorTimeValues();
  void deleteMonitorTimeValues();
  bool isRoot() const { return parent == nullptr; }

  // Adds to this node's value and, with propagate, to the inclusive value
  // of every ancestor up to the root (bookOpen).
  void addValue(long long amount, bool propagate);
  void addSecondValue(unsigned int amount, bool propagate);
  // Adds 1 to the count and the amount to the value, with the same propagation.
  void countAndAdd(unsigned int amount, bool propagate);
  // Open path (see above), for the recorder of a thread's tree. bookOpen
  // adds the amount to this node's inclusive value and to every ancestor's:
  // on the open path in constant time, off it climbing to the path.
  void bookOpen(long long amount);
  // This node's parent is the end of the open path; this child extends it.
  void openFrom() { publication::storeRelease(parent->openChild, this); }
  // This node, the end of the open path, leaves it: its open time goes to
  // its parent, which becomes the end.
  void closeOpen();
  // Moves the end of the open path from `from` to `to` (either may be null;
  // both in one tree whose nodes are alive).
  static void moveOpenEnd(CallStackTree* from, CallStackTree* to);
  // Takes one invocation of the amount off this node only.
  void decreaseAndRemove(unsigned int amount);
  // Copies value and count and, when the source has one, a new side record
  // with all seven fields (meant for fresh copies without a record).
  void copyValues(const CallStackTree* source);

  void addSleepingTime(long long time, int count) { ensureMonitorTimeValues()->addWaitingEvent(time, count); }
  void addBlockingTime(long long time, int count) { ensureMonitorTimeValues()->addBlockingEvent(time, count); }
  void addNetIOTime(long long time, int count) { ensureMonitorTimeValues()->addNetIOEvent(time, count); }
  void setAnnotationId(long long id) { ensureMonitorTimeValues()->setAnnotationId(id); }
  long long getAnnotationId() const {
    const MonitorTimeValues* record = getMonitorTimeValues();
    return record == nullptr ? 0 : record->getAnnotationId();
  }

  // Queries over the children; thresholds compare as signed 64-bit values.
  // With threshold 0: any child; otherwise a child whose value exceeds it.
  bool hasVisibleChildren(int threshold) const;
  // The one child above the threshold; null when none or several are.
  CallStackTree* getSingleChild(int threshold) const;
  // Sum of the children's values; looking through filtered children, a child
  // that is not a visible-method node contributes its own children's sum.
  long long getChildrenValue(bool lookThroughFiltered) const;
  unsigned int getChildrenSecondValue(bool lookThroughFiltered) const;
  // Some descendant is a visible-method node that is not view-filtered.
  bool hasUnfilteredChildren(bool useViewFilters) const;
  // A real method that the full filter query lets through.
  bool isVisibleMethodNode() const;
  // Below the first level and not a visible-method node: with filtering, such
  // a node adds nothing of its own, its time staying with its nearest shown
  // caller.
  bool isFilteredBelowFirstLevel() const;

  // Removes the root's children that neither show an unfiltered method nor
  // lead to one, freeing them to the pool; with summary, a method-0 node
  // carrying their value and count (unrecorded markers excluded) goes to the
  // head of the children.
  // With an id map, the freed nodes' entries are removed and their lists
  // deleted, so that no key of the map outlives its node.
  void removeFilteredFirstLevelNodes(InstancePool<CallStackTree>* pool, bool useViewFilters,
                                     bool summary, PointerHashMap<std::vector<long long>, void*>* idMap = nullptr);
  // Zeroes values of the subtree; side records without annotation id are
  // dropped, those with one keep the id and lose times and counts.
  void clearAll();
  // clearAll on every child but `keep`, then zeroes this node's value and count.
  void clearSubtreesExcept(const CallStackTree* keep, long long unused);
  // Returns this node and its subtree to the pool, children before parents,
  // deleting the side records. The caller unlinks the node first (or frees a root).
  void freeAll(InstancePool<CallStackTree>* pool);
  // freeAll on every child; the node keeps no children.
  void freeChildren(InstancePool<CallStackTree>* pool);
  // Writes an indented dump of the subtree for diagnosis and flushes.
  void print(FILE* out, int indent) const;

  // Visits the subtree depth first: preVisit(node); when it returns true, the
  // children in list order (the first child read after preVisit, a child's
  // next sibling after that child's walk ended); then postVisit(node).
  void depthFirstTraversal(CSTVisitor* visitor);

  // The tree record: u1 1, each child's record in list order, u1 0, then the
  // node's fields selected by the flags (writeEntry).
  void write(DataWriter* out, int flags) const;
  void writeEntry(DataWriter* out, int flags) const;
  // Reads the rest of a record (its leading 1 already consumed) into this
  // node, which the caller has prepared. Children come from the pool and are
  // prepended, so every sibling list is the reverse of the stream's order.
  // Stream failures end the lists and read fields as 0; nothing recurses.
  void read(DataReader* in, int flags, InstancePool<CallStackTree>* pool, int version);

  // Node to the annotation ids merged into it (CSTMergeVisitor's id map).
  typedef PointerHashMap<std::vector<long long>, void*> AnnotationIdMap;
  // Maximum levels that mean "no limit" in a view update.
  static constexpr int UNLIMITED_LEVELS = -1;
  static constexpr int UNLIMITED_LEVELS_REQUESTED = 12345;
  // The view update of this node's subtree, cut for a tree view: children
  // with a value above the threshold (a negative threshold other than -10
  // also drops children without count or value); nodes below `depth` plus
  // two levels beyond maxLevels (nodes of oldTree, the front end's expanded
  // counterpart, and chains of single children cost none) and nodes whose
  // share of their parent is below minPerMille are sent unexpanded, marked
  // when they have children to show. Per node: u1 1, [entry of flags 34 with
  // ids], children | u1 2 (more) | nothing, u1 0, [entry of flags 46 without
  // ids], and with an id map the node's ids (with ids: u4 count and u4 each;
  // without: the Java half's bytes for them, four zero bytes for none).
  void writeUpdate(DataWriter* out, int threshold, CallStackTree* oldTree, int depth, int minPerMille,
                   int maxLevels, AnnotationIdMap* idMap, bool withIds);
  // The records of the children that pass the threshold, each by writeUpdate.
  void writeChildrenUpdate(DataWriter* out, int threshold, CallStackTree* oldTree, int depth,
                           int minPerMille, int maxLevels, AnnotationIdMap* idMap, bool withIds);

  // Pool link: while the node lies in a pool, nextSibling links the free
  // list. In sanitizer builds every other byte of a pooled node is poisoned,
  // so a walk over a recycled node is reported.
  CallStackTree* getNextInstance() const {
    unpoison();
    return nextSibling;
  }
  void setNextInstance(CallStackTree* next) {
    nextSibling = next;
    poison();
  }

 private:
  void clearFields();
  void readEntry(DataReader* in, int flags, int version);
  // What the open path below this node holds for it. Each node's open
  // value is loaded (acquire) before its link, so a reader that sees an
  // amount handed up (closeOpen) no longer meets the node that held it.
  long long openBelow() const {
    long long sum = 0;
    for (const CallStackTree* node = publication::loadAcquire(openChild); node != nullptr;
         node = publication::loadAcquire(node->openChild)) {
      sum += publication::loadAcquire(node->openValue);
    }
    return sum;
  }
  // Drops the child index (the list changed other than at its head).
  void dropChildIndex();

#if defined(__SANITIZE_ADDRESS__)
  void poison() {
    ASAN_POISON_MEMORY_REGION(this, offsetof(CallStackTree, nextSibling));
    ASAN_POISON_MEMORY_REGION(&monitorTimeValues, sizeof(monitorTimeValues));
  }
  void unpoison() const { ASAN_UNPOISON_MEMORY_REGION(this, sizeof(CallStackTree)); }
#else
  void poison() {}
  void unpoison() const {}
#endif

  MethodDesc* methodDesc;
  unsigned short lineNumber;
  long long value;
  unsigned int secondValue;
  CallStackTree* parent;
  CallStackTree* firstChild;
  long long openValue;       // published: read by views
  CallStackTree* openChild;  // published
  ChildIndex* childIndex;    // published; null while the list is short
  CallStackTree* nextSibling;
  MonitorTimeValues* monitorTimeValues;
};

#endif
