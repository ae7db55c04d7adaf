#ifndef DRAVENCOR_STRUCTURES_CONSTANTUTF8INFO_DV_H
#define DRAVENCOR_STRUCTURES_CONSTANTUTF8INFO_DV_H

#include <cstring>

#include "dravencorc/structures/CPInfo_dv.h"
#include "shared/String.h"

namespace dravencor {

// A text constant (tag 1). The bytes are not terminated: read from a class
// they point into the class bytes; set by setString they are a terminated
// text of the caller's; adopted with adoptString they are owned and released
// when the entry is taken again. The embedded string supplies the hash.
class ConstantUtf8Info : public CPInfo {
  DV_RUNTIME_TYPE(CPInfo)
  DV_POOLED(ConstantUtf8Info)

 public:
  static ConstantUtf8Info* getInstance();

  ConstantUtf8Info();
  ~ConstantUtf8Info() override;
  void initInstance();

  int getTag() override { return TAG_UTF8; }
  const char* getTagVerbose() override { return CONSTANT_UTF8_VERBOSE; }
  void read(DataInput* in) override;
  void write(DataOutput* out) override;
  // The bytes cut to 16383, terminated, in a shared buffer.
  const char* getVerbose() override;
  bool equals(kelmorant::Object* other) override;
  unsigned int hashCode() override { return text.hashCode(); }
  virtual void debug(const char* prefix);

  char* getString() const { return string; }
  int getStringLength() const { return stringLength; }
  // Uses a terminated text of the caller's, without copying or owning it.
  void setString(char* value);
  // Like setString, but the entry owns the text (allocated with new[]).
  void adoptString(char* value);
  // Whether the entry holds exactly the bytes of the terminated text.
  bool hasText(const char* value) const;
  bool hasBytes(const char* bytes, int length) const {
    if (length != stringLength) return false;
    return length == 0 || std::memcmp(bytes, string, static_cast<size_t>(length)) == 0;
  }

 private:
  void assign(char* value, int length, bool owned);

  char* string;
  int stringLength;
  kelmorant::String text;
  bool ownsString;
};

}  // namespace dravencor

#endif
