/*
 * Keeps a text as pointer and length and tracks whether the entry must delete it. Every change of
 * text goes through assign, which keeps pointer, length, ownership and the hashing string in step.
 */
#include "dravencorc/structures/ConstantUtf8Info_dv.h"

#include <cstring>

#include "dravencorc/io/DataInput_dv.h"
#include "dravencorc/io/DataOutput_dv.h"
#include "dravencorc/io/Log_dv.h"

namespace dravencor {

DV_DEFINE_POOLED(ConstantUtf8Info)

ConstantUtf8Info* ConstantUtf8Info::getInstance() { return takeInitializedInstance(instancePool); }

// ownsString must start false, because the first assign tests it before anything else.
ConstantUtf8Info::ConstantUtf8Info() : string(nullptr), stringLength(0), ownsString(false) {}

ConstantUtf8Info::~ConstantUtf8Info() {
  if (ownsString) delete[] string;
}

// The old text is deleted before the new one is stored, so value must not be a text the entry
// already owns.
void ConstantUtf8Info::assign(char* value, int length, bool owned) {
  if (ownsString) delete[] string;
  string = value;
  stringLength = length;
  ownsString = owned;
  text.initInstance(value, length);
}

void ConstantUtf8Info::initInstance() {
  // Drops the text of an earlier use, deleting it if it was adopted.
  assign(nullptr, 0, false);
  CPInfo::initInstance();
}

void ConstantUtf8Info::read(DataInput* in) {
  char* bytes;
  int length;
  in->readUTF(&bytes, &length);
  // The bytes belong to the input, so they must outlive the entry's use of them.
  assign(bytes, length, false);
}

void ConstantUtf8Info::write(DataOutput* out) {
  out->writeByte(static_cast<char>(TAG_UTF8));
  out->writeUTF(string, stringLength);
}

const char* ConstantUtf8Info::getVerbose() {
  // Leaves room for the terminator: a text of 20000 bytes is cut to 16383. A null text has length
  // 0 and skips the copy.
  int n = stringLength < static_cast<int>(sizeof(utf8VerboseBuffer)) - 1
              ? stringLength
              : static_cast<int>(sizeof(utf8VerboseBuffer)) - 1;
  if (n > 0) std::memcpy(utf8VerboseBuffer, string, static_cast<size_t>(n));
  utf8VerboseBuffer[n > 0 ? n : 0] = 0;
  return utf8VerboseBuffer;
}

bool ConstantUtf8Info::equals(kelmorant::Object* other) {
  if (!isSameKind(other)) return false;
  ConstantUtf8Info* that = static_cast<ConstantUtf8Info*>(other);
  return hasBytes(that->string, that->stringLength);
}

void ConstantUtf8Info::debug(const char* prefix) {
  // The precision bounds the output, since the bytes may have no terminator.
  Log::debug("%s %s with length %d (%.*s)", prefix, getTagVerbose(), stringLength, stringLength,
             string != nullptr ? string : "");
}

void ConstantUtf8Info::setString(char* value) {
  assign(value, value != nullptr ? static_cast<int>(std::strlen(value)) : 0, false);
  changed();
}

void ConstantUtf8Info::adoptString(char* value) {
  assign(value, value != nullptr ? static_cast<int>(std::strlen(value)) : 0, value != nullptr);
  changed();
}

bool ConstantUtf8Info::hasText(const char* value) const {
  return value != nullptr && hasBytes(value, static_cast<int>(std::strlen(value)));
}

}  // namespace dravencor
