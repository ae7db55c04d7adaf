#ifndef DRAVENCOR_STRUCTURES_TABLEENTRIES_DV_H
#define DRAVENCOR_STRUCTURES_TABLEENTRIES_DV_H

#include <vector>

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "shared/KelmorantAssert.h"

namespace dravencor {

// The u2-counted entry tables of the attributes (exception table, inner
// classes, line numbers, local variables), read and written in one place.
// Entry supplies create(DataInput*, ClassFile*), write and freeInstance.

// Appends the entries read; stops at the first one that fails the read, so
// the table never holds a damaged entry.
template <class Entry>
void readTableEntries(DataInput* in, ClassFile* cf, std::vector<Entry*>& entries) {
  int count = in->readUnsignedShort();
  for (int i = 0; i < count && !in->hasOverrun() && !cf->getReadError(); i++) {
    Entry* entry = Entry::create(in, cf);
    if (in->hasOverrun() || cf->getReadError()) {
      entry->freeInstance();
      return;
    }
    entries.push_back(entry);
  }
}

template <class Entry>
void writeTableEntries(DataOutput* out, const std::vector<Entry*>& entries) {
  KELMORANT_ASSERT(entries.size() <= 0xFFFF);
  out->writeShort(static_cast<int>(entries.size()));
  for (Entry* entry : entries) entry->write(out);
}

template <class Entry>
void freeTableEntries(std::vector<Entry*>& entries) {
  for (Entry* entry : entries) entry->freeInstance();
  entries.clear();
}

}  // namespace dravencor

#endif
