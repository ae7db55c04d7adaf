#ifndef KELMORANT_SHARED_STRING_H
#define KELMORANT_SHARED_STRING_H

#include "shared/Object.h"

namespace dv_helper {
template <class T>
class InstancePool;
}

namespace kelmorant {

// A pooled, counted view of characters it does not own, used as the key of
// the object-keyed hash maps and embedded in the class file's UTF-8 entries.
// The text may hold any bytes and is not NUL-terminated. The hash is computed
// once and cached; the caller keeps the characters alive and unchanged while
// the string is in use, and frees them after freeInstance().
//
// The pool is process-wide and unguarded: getInstance and freeInstance must
// not run on two threads at once (the callers hold the class monitor).
class String : public Object {
 public:
  static const char* const CLASS_NAME;  // "String"

  String() : _chars(nullptr), _length(0), _hash(0) {}

  // A string from the pool (created on first use) over the given text.
  static String* getInstance(const char* chars, int length);
  // Points an existing string (one embedded in another object) at a text.
  void initInstance(const char* chars, int length) {
    _chars = const_cast<char*>(chars);
    _length = length;
    _hash = 0;
  }
  // Clears the character pointer and returns the string to the pool.
  void freeInstance();

  char* getChars() const { return _chars; }
  int getLength() const { return _length; }

  const char* tiClassName() const override;
  bool instanceOf(const char* name) override;
  // Same length and same bytes. The other object must be a String (or null).
  bool equals(const Object* other) override;
  // h = 31 * h + c over the bytes taken as signed chars; cached unless 0.
  unsigned int hashCode() override;

 private:
  static dv_helper::InstancePool<String>* pool();

  char* _chars;
  int _length;
  unsigned int _hash;
};

}  // namespace kelmorant

#endif
