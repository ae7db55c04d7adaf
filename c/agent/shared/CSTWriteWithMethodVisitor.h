#ifndef KELMORANT_SHARED_CSTWRITEWITHMETHODVISITOR_H
#define KELMORANT_SHARED_CSTWRITEWITHMETHODVISITOR_H

#include <vector>

#include "shared/CSTVisitor.h"
#include "shared/PointerHashMap.h"

class DataWriter;
class MethodDesc;

// Lists the nodes whose method at an aggregation level is selected: u1 1 and
// the node's identity at level 0; at other levels, those of the nodes the
// node map gives for it (the method-level nodes an aggregated node stands
// for). Descends into every node and writes no end marker.
class CSTWriteWithMethodVisitor : public CSTVisitor {
 public:
  typedef PointerHashMap<std::vector<CallStackTree*>, void*> NodeMap;
  typedef PointerHashMap<MethodDesc, void*> MethodMap;

  CSTWriteWithMethodVisitor(NodeMap* nodes, MethodMap* methods, int level, bool skipFiltered, DataWriter* out)
      : _nodes(nodes), _methods(methods), _level(level), _skipFiltered(skipFiltered), _out(out) {}

  bool preVisit(CallStackTree* node) override;
  void postVisit(CallStackTree*) override {}

 private:
  NodeMap* _nodes;
  MethodMap* _methods;
  int _level;
  bool _skipFiltered;
  DataWriter* _out;
};

#endif
