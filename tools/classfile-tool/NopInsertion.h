#ifndef CLASSFILE_TOOL_NOPINSERTION_H
#define CLASSFILE_TOOL_NOPINSERTION_H

#include <string>
#include <vector>

namespace dravencor {
class ClassFile;
}

// A stress rewrite of whole classes through code insertion: in front of
// every instruction (a wide prefix and its instruction counting as one) the
// stack-neutral pair iconst_0, pop, inserted with shiftTarget so that branch
// targets, handlers, ranges and frames move onto the inserted code. The
// classes must behave and verify as before.
namespace nops {

struct Tally {
  int rewritten = 0;
  int refused[5] = {0, 0, 0, 0, 0};  // by CodeInsertion error code (1 to 4)
  int undecodable = 0;               // code that cannot be read into instructions
  // "name descriptor: reason" of each method refused or undecodable.
  std::vector<std::string> notRewritten;

  int refusedTotal() const { return refused[1] + refused[2] + refused[3] + refused[4]; }
};

// Rewrites every method of cf that has code, raising its max_stack by 1; a
// refused or undecodable method keeps its code. With placeholder the code is
// read with the leading placeholder and one more pair goes in front of it,
// without shiftTarget, as method-entry code outside every table entry.
void insertNops(dravencor::ClassFile* cf, bool placeholder, Tally* tally);

}  // namespace nops

#endif
