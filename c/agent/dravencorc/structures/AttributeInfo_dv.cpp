/*
 * Turns attribute bytes into objects and back. createOrSkip reads the header, picks a class by the
 * attribute's name, lets the object read a bounded input over its body and checks that the body
 * was used up. Names outside the table become plain AttributeInfo objects, whose body stays in the
 * class bytes until setOwnedInfo replaces it. Name lookups go through the class file's constant
 * pool at each call, so they follow the current name index.
 */
#include "dravencorc/structures/AttributeInfo_dv.h"

#include <cstring>

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/structures/AttributeHelper_dv.h"
#include "dravencorc/structures/ClassFile_dv.h"
#include "dravencorc/structures/CodeAttribute_dv.h"
#include "dravencorc/structures/ConstantUtf8Info_dv.h"
#include "dravencorc/structures/ConstantValueAttribute_dv.h"
#include "dravencorc/structures/DeprecatedAttribute_dv.h"
#include "dravencorc/structures/ExceptionsAttribute_dv.h"
#include "dravencorc/structures/InnerClassesAttribute_dv.h"
#include "dravencorc/structures/LineNumberTableAttribute_dv.h"
#include "dravencorc/structures/LocalVariableTableAttribute_dv.h"
#include "dravencorc/structures/LocalVariableTypeTableAttribute_dv.h"
#include "dravencorc/structures/SourceFileAttribute_dv.h"
#include "dravencorc/structures/SyntheticAttribute_dv.h"
#include "shared/KelmorantAssert.h"

namespace dravencor {

DV_DEFINE_POOLED(AttributeInfo)

AttributeInfo* AttributeInfo::getInstance() { return takeInitializedInstance(instancePool); }

AttributeInfo* AttributeInfo::getInstance(int length) {
  // takeInitializedInstance would call the initInstance without a length, so the two steps are
  // done by hand here.
  AttributeInfo* attribute = takeInstance(instancePool);
  attribute->initInstance(length);
  return attribute;
}

AttributeInfo::AttributeInfo()
    : attributeNameIndex(0), attributeLength(0), info(nullptr), ownedInfo(nullptr) {}

AttributeInfo::~AttributeInfo() { releaseOwnedInfo(); }

void AttributeInfo::releaseOwnedInfo() {
  delete[] ownedInfo;
  ownedInfo = nullptr;
}

void AttributeInfo::initInstance() { initInstance(0); }

void AttributeInfo::initInstance(int length) {
  releaseOwnedInfo();
  attributeNameIndex = 0;
  attributeLength = length;
  info = nullptr;
  AbstractStructureWithAttributes::initInstance();
}

// The owned body is freed at once, since pooled objects are never destroyed and an idle one would
// hold on to its memory. Child attributes stay attached until initInstance.
void AttributeInfo::freeInstance() {
  releaseOwnedInfo();
  instancePool->freeInstance(this);
}

// The parsed kinds, by the name they are recognised by, in the order they
// are tried; the names' lengths are taken once.
struct ParsedKind {
  const char* name;
  int length;
  AttributeInfo* (*take)();
};

// Builds the table row for one kind. The lambda captures nothing, so it converts to a plain
// function pointer, and its declared return type lets getInstance return the kind's own pointer
// type.
template <class Kind>
ParsedKind parsedKind() {
  return {Kind::ATTRIBUTE_NAME, static_cast<int>(std::strlen(Kind::ATTRIBUTE_NAME)),
          []() -> AttributeInfo* { return Kind::getInstance(); }};
}

// Answers null when no name in the table matches, which createOrSkip takes as the sign to keep the
// attribute raw.
static AttributeInfo* newParsedAttribute(ConstantUtf8Info* name) {
  static const ParsedKind kinds[] = {
      parsedKind<ConstantValueAttribute>(),        parsedKind<CodeAttribute>(),
      parsedKind<ExceptionsAttribute>(),           parsedKind<InnerClassesAttribute>(),
      parsedKind<SyntheticAttribute>(),            parsedKind<SourceFileAttribute>(),
      parsedKind<LineNumberTableAttribute>(),      parsedKind<LocalVariableTableAttribute>(),
      parsedKind<LocalVariableTypeTableAttribute>(), parsedKind<DeprecatedAttribute>(),
  };
  for (const ParsedKind& kind : kinds) {
    if (name->hasBytes(kind.name, kind.length)) return kind.take();
  }
  return nullptr;
}

AttributeInfo* AttributeInfo::createOrSkip(DataInput* in, ClassFile* cf) {
  int nameIndex;
  int length;
  if (!AttributeHelper::readHeader(in, cf, &nameIndex, &length)) return nullptr;
  ConstantUtf8Info* name = cf->findConstantPoolUtf8Entry(nameIndex);
  AttributeInfo* attribute = newParsedAttribute(name);
  // Only the raw kind is given the declared length; its read needs it to know how far the body
  // goes.
  if (attribute == nullptr) attribute = getInstance(length);
  attribute->setAttributeNameIndex(nameIndex);
  // This must precede read: a kind with nested attributes calls readAttributes, which asserts that
  // the class file is set.
  attribute->setClassFile(cf);

  // A parsed kind computes its length when written, so its structure must
  // fill the declared length exactly or the class would not come back as it
  // was; reading from a bounded input also keeps it inside its own bytes.
  DataInput body(in->getCurrentPosition(), length);
  attribute->read(&body);
  // Moves the outer input by the declared length, whatever read consumed from body. readHeader has
  // checked that this many bytes remain, so no overrun arises here.
  in->skipBytes(length);
  // With a declared length of 8 and a read that takes 6, body stands at 6, atEnd() is false and
  // the class is refused. An error recorded by read itself is left as it is.
  if (!cf->getReadError() && (body.hasOverrun() || !body.atEnd())) {
    cf->failRead("%.*s attribute does not fill its length %d", name->getStringLength(),
                 name->getString(), length);
  }
  if (cf->getReadError()) {
    attribute->freeInstance();
    return nullptr;
  }
  return attribute;
}

void AttributeInfo::read(DataInput* in) {
  // An empty body leaves info null, which write accepts for length 0.
  if (attributeLength >= 1) {
    info = in->getCurrentPosition();
    in->skipBytes(attributeLength);
  }
}

void AttributeInfo::writeHeader(DataOutput* out) {
  // The call is virtual, so the header of a parsed kind carries its computed length, not the
  // attributeLength field.
  int length = getAttributeLength();
  unsigned char* at = out->claim(6);
  DataOutput::putU2(at, attributeNameIndex);
  DataOutput::putU4(at + 2, length);
}

void AttributeInfo::write(DataOutput* out) {
  writeHeader(out);
  const char* body = ownedInfo != nullptr ? ownedInfo : info;
  // A null body is fine with length 0, because DataOutput::write returns before it touches the
  // pointer.
  KELMORANT_ASSERT(attributeLength == 0 || body != nullptr);
  out->write(body, attributeLength);
}

char* AttributeInfo::getName() {
  ConstantUtf8Info* name = classFile != nullptr ? classFile->findConstantPoolUtf8Entry(attributeNameIndex) : nullptr;
  return name != nullptr ? name->getString() : nullptr;
}

int AttributeInfo::getNameLength() {
  ConstantUtf8Info* name = classFile != nullptr ? classFile->findConstantPoolUtf8Entry(attributeNameIndex) : nullptr;
  return name != nullptr ? name->getStringLength() : 0;
}

bool AttributeInfo::hasName(const char* wanted) {
  ConstantUtf8Info* name = classFile != nullptr ? classFile->findConstantPoolUtf8Entry(attributeNameIndex) : nullptr;
  return name != nullptr && name->hasText(wanted);
}

// The former replacement is freed first, so body must not be the current ownedInfo. info keeps its
// value, but write no longer uses it.
void AttributeInfo::setOwnedInfo(char* body, int length) {
  releaseOwnedInfo();
  ownedInfo = body;
  attributeLength = length;
}

}  // namespace dravencor
