#ifndef DRAVENCOR_BYTECODE_MATCHOFFSETPAIR_DV_H
#define DRAVENCOR_BYTECODE_MATCHOFFSETPAIR_DV_H

#include "shared/dv_helper/InstancePool.h"

namespace dravencor {

// One case of a lookupswitch: the key and its jump offset from the switch's
// pc. A plain pooled object; its first field is the pool link.
class MatchOffsetPair {
 public:
  static dv_helper::InstancePool<MatchOffsetPair>* instancePool;

  MatchOffsetPair() : nextInstance(nullptr), match(0), offset(0) {}

  static MatchOffsetPair* getInstance(int match, int offset);
  void initInstance(int key, int target) {
    match = key;
    offset = target;
  }
  void freeInstance() { instancePool->freeInstance(this); }

  int getMatch() const { return match; }
  void setMatch(int value) { match = value; }
  int getOffset() const { return offset; }
  void setOffset(int value) { offset = value; }

  // The pool link, used by the pool only.
  MatchOffsetPair* getNextInstance() const { return nextInstance; }
  void setNextInstance(MatchOffsetPair* next) { nextInstance = next; }

 private:
  MatchOffsetPair* nextInstance;
  int match;
  int offset;
};

}  // namespace dravencor

#endif
