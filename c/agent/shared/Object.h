#ifndef KELMORANT_SHARED_OBJECT_H
#define KELMORANT_SHARED_OBJECT_H

namespace kelmorant {

// Root of the class-file object model and of the pooled string. The agent is
// built without compiler type information, so every class names itself:
// a static CLASS_NAME, tiClassName() returning it, and instanceOf(name)
// accepting the names of the object's class and of its bases below this root.
// The root's own name "Object" is accepted only by plain objects.
//
// The one field is the pool link: while an object lies in a
// dv_helper::InstancePool it chains the free list; in use it means nothing.
// Virtual slots, in order: tiClassName, instanceOf, equals, hashCode, destructor.
class Object {
 public:
  static const char* const CLASS_NAME;  // "Object"

  Object() : _nextInstance(nullptr) {}

  virtual const char* tiClassName() const;
  // True when name equals tiClassName(); a null name is never a match.
  virtual bool instanceOf(const char* name);
  // Plain objects are equal to nothing, not even themselves.
  virtual bool equals(const Object* other);
  virtual unsigned int hashCode();
  virtual ~Object();

  // The pool link, used by the object pools only.
  Object* getNextInstance() const { return _nextInstance; }
  void setNextInstance(Object* next) { _nextInstance = next; }

 private:
  Object* _nextInstance;
};

}  // namespace kelmorant

#endif
