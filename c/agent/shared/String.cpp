/*
 * Implements the pooled text key: instances come from one lazily created pool, and the characters
 * stay the caller's. equals() and hashCode() both work on the length and the bytes, so equal texts
 * have equal hashes, as a hash map needs.
 */
#include "shared/String.h"

#include <cstring>

#include "shared/dv_helper/InstancePool.h"

namespace kelmorant {

const char* const String::CLASS_NAME = "String";

namespace {
// Created on first use and kept to the end of the process.
dv_helper::InstancePool<String>* s_stringPool = nullptr;
}  // namespace

dv_helper::InstancePool<String>* String::pool() {
  if (s_stringPool == nullptr) s_stringPool = new dv_helper::InstancePool<String>();
  return s_stringPool;
}

String* String::getInstance(const char* chars, int length) {
  String* string = pool()->getInstance();
  string->initInstance(chars, length);
  return string;
}

void String::freeInstance() {
  // Length and cached hash keep their old values until initInstance() sets them on the next use.
  _chars = nullptr;
  pool()->freeInstance(this);
}

const char* String::tiClassName() const { return CLASS_NAME; }

bool String::instanceOf(const char* name) {
  if (name == nullptr) return false;
  return std::strcmp(name, CLASS_NAME) == 0 || std::strcmp(name, tiClassName()) == 0;
}

bool String::equals(const Object* other) {
  if (other == nullptr) return false;
  const String* text = static_cast<const String*>(other);
  if (text->_length != _length) return false;
  // The same character pointer needs no byte comparison.
  if (_length <= 0 || text->_chars == _chars) return true;
  if (_chars == nullptr || text->_chars == nullptr) return false;
  return std::memcmp(_chars, text->_chars, static_cast<std::size_t>(_length)) == 0;
}

unsigned int String::hashCode() {
  if (_hash != 0) return _hash;
  if (_length < 1 || _chars == nullptr) return 0;
  unsigned int h = 0;
  for (int i = 0; i < _length; ++i) {
    // "ab" gives 31 * 97 + 98 = 3105. The signed cast makes byte 0xE9 count as -23 on platforms
    // with unsigned char too.
    h = 31u * h + static_cast<unsigned int>(static_cast<signed char>(_chars[i]));
  }
  _hash = h;
  return h;
}

}  // namespace kelmorant
