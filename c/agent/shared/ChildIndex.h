#ifndef KELMORANT_SHARED_CHILDINDEX_H
#define KELMORANT_SHARED_CHILDINDEX_H

#include <cstddef>

class CallStackTree;
class MethodDesc;

// The index of a call-tree node's children by call site (method, line), made
// once the node's list grew long: the recorder looks a callee up on every
// entry, and walking hundreds of siblings costs more than the rest of the
// entry. The list stays what views and files read (its order reaches the
// wire); the index only points into it, and for a call site held twice it
// points at the child the list meets first.
//
// Threads (shared/Publication.h): only the tree's owner adds; a view may
// look up meanwhile. A slot is published by a release store, a grown array
// by a release store of its pointer; the arrays it replaced stay alive until
// the index is deleted, which happens only where no reader can reach the
// node any more (its children are freed or it is freed).
class ChildIndex {
 public:
  ChildIndex();
  ChildIndex(const ChildIndex&) = delete;
  ChildIndex& operator=(const ChildIndex&) = delete;
  ~ChildIndex();

  // The indexed child for the call site, or null.
  CallStackTree* find(const MethodDesc* method, unsigned short line) const;
  // Indexes a child that was put at the head of the list: it replaces an
  // indexed sibling with the same call site.
  void addAtHead(CallStackTree* child);
  // Indexes a child met later in the list than those indexed: a call site
  // already indexed keeps its child.
  void addBehind(CallStackTree* child);

 private:
  struct Array {
    size_t mask;
    CallStackTree** slots;
    Array* replaced;
  };

  static size_t home(const MethodDesc* method, unsigned short line, size_t mask);
  static Array* newArray(size_t slots);
  // The slot holding the call site, or the empty slot where it would go.
  static CallStackTree** probe(Array* array, const MethodDesc* method, unsigned short line);
  void add(CallStackTree* child, bool replace);
  void grow();

  Array* _array;  // published: readers load it with acquire
  size_t _count;
};

#endif
