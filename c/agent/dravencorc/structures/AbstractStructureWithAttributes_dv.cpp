/*
 * Reads, writes, searches and frees the attribute list that a class-file structure owns. Reading
 * builds the entries through AttributeInfo::createOrSkip and stops at the first failure, which is
 * recorded in the class file; writing puts out the count and then lets each entry write itself.
 * Entries are freed into their pools, not deleted, so a pointer kept from the list may later name
 * an attribute in a new use.
 */
#include "dravencorc/structures/AbstractStructureWithAttributes_dv.h"

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"
#include "dravencorc/structures/AttributeInfo_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "shared/KelmorantAssert.h"

namespace dravencor {

DV_DEFINE_RUNTIME_TYPE(AbstractStructureWithAttributes)

AbstractStructureWithAttributes::~AbstractStructureWithAttributes() { deleteAttributes(); }

void AbstractStructureWithAttributes::initInstance() {
  // On an object's first use the flag is still false and there is nothing to release. The test has
  // to come before the base call, which sets the flag.
  if (initialized) deleteAttributes();
  AbstractStructure::initInstance();
}

void AbstractStructureWithAttributes::readAttributes(DataInput* in) {
  KELMORANT_ASSERT(classFile != nullptr);
  deleteAttributes();
  int count = in->readUnsignedShort();
  if (in->hasOverrun()) {
    classFile->failRead("attribute count runs past the end of the class");
    return;
  }
  // The count is a u2, so even a false one reserves at most 65535 pointers.
  attributes.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    AttributeInfo* attribute = AttributeInfo::createOrSkip(in, classFile);
    // The attributes read before the failure stay in the list until the next deleteAttributes.
    if (attribute == nullptr) return;
    attributes.push_back(attribute);
  }
}

void AbstractStructureWithAttributes::writeAttributes(DataOutput* out) {
  KELMORANT_ASSERT(attributes.size() <= 0xFFFF);
  out->writeShort(static_cast<int>(attributes.size()));
  for (size_t i = 0; i < attributes.size(); i++) {
    if (attributes[i] == nullptr) {
      Log::error("attribute %d is null", static_cast<int>(i));
      KELMORANT_ASSERT(attributes[i] != nullptr);
    }
    attributes[i]->write(out);
  }
}

int AbstractStructureWithAttributes::getTotalAttributesLength() {
  int total = 0;
  for (AttributeInfo* attribute : attributes) {
    // The call is virtual, so a parsed kind answers with the length computed from its present
    // content.
    if (attribute != nullptr) total += attribute->getAttributeLength();
  }
  return total;
}

AttributeInfo* AbstractStructureWithAttributes::findAttribute(const char* className) {
  for (AttributeInfo* attribute : attributes) {
    if (attribute != nullptr && sameName(attribute->tiClassName(), className)) return attribute;
  }
  return nullptr;
}

AttributeInfo* AbstractStructureWithAttributes::findAttributeByName(const char* name) {
  for (AttributeInfo* attribute : attributes) {
    if (attribute != nullptr && attribute->hasName(name)) return attribute;
  }
  return nullptr;
}

void AbstractStructureWithAttributes::removeAttributeWithName(const char* name) {
  std::vector<AttributeInfo*> kept;
  std::vector<AttributeInfo*> removed;
  for (AttributeInfo* attribute : attributes) {
    if (attribute != nullptr && attribute->hasName(name)) {
      removed.push_back(attribute);
    } else {
      kept.push_back(attribute);
    }
  }
  if (removed.empty()) return;
  // The list is replaced before anything is freed, so it never holds an attribute that is already
  // back in its pool.
  attributes.swap(kept);
  for (AttributeInfo* attribute : removed) attribute->freeInstance();
}

void AbstractStructureWithAttributes::deleteAttributes() {
  for (AttributeInfo* attribute : attributes) {
    if (attribute != nullptr) attribute->freeInstance();
  }
  attributes.clear();
}

}  // namespace dravencor
