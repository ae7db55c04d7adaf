/*
 * Keeps the InnerClasses table as a list of entry objects and leaves their reading, writing and
 * freeing to the shared table helpers. The attribute frees its entries on destruction and before
 * reuse.
 */
#include "dravencorc/structures/InnerClassesAttribute_dv.h"

#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/TableEntries_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(InnerClassesAttribute)

const char* const InnerClassesAttribute::ATTRIBUTE_NAME = "InnerClasses";

InnerClassesAttribute* InnerClassesAttribute::getInstance() { return takeInitializedInstance(instancePool); }

InnerClassesAttribute::~InnerClassesAttribute() { deleteClasses(); }

void InnerClassesAttribute::initInstance() {
  // The flag is tested before the base class is initialised, so entries of an earlier use are
  // freed first.
  if (initialized) deleteClasses();
  AttributeInfo::initInstance();
}

void InnerClassesAttribute::read(DataInput* in) { readTableEntries(in, classFile, classes); }

void InnerClassesAttribute::write(DataOutput* out) {
  writeHeader(out);
  writeTableEntries(out, classes);
}

void InnerClassesAttribute::deleteClasses() { freeTableEntries(classes); }

void InnerClassesAttribute::debug(const char* prefix) {
  Log::debug("%s InnerClasses attribute with %d classes", prefix, static_cast<int>(classes.size()));
}

}  // namespace dravencor
