#ifndef DRAVENCOR_STRUCTURES_ABSTRACTSTRUCTURE_DV_H
#define DRAVENCOR_STRUCTURES_ABSTRACTSTRUCTURE_DV_H

#include <cstring>

#include "shared/Object.h"
#include "shared/dv_helper/InstancePool.h"

namespace dravencor {

class ClassFile;
class DataInput;
class DataOutput;

// Byte comparison of two terminated names; a null name matches nothing.
// The linker merges equal literals, so the same address answers most asks.
inline bool sameName(const char* a, const char* b) {
  return a != nullptr && b != nullptr && (a == b || std::strcmp(a, b) == 0);
}

// Takes an object from a class's pool, creating the pool on first use.
template <class T>
T* takeInstance(dv_helper::InstancePool<T>*& pool) {
  if (pool == nullptr) pool = new dv_helper::InstancePool<T>();
  return pool->getInstance();
}

// Takes an object from a class's pool and initialises it for a new use.
template <class T>
T* takeInitializedInstance(dv_helper::InstancePool<T>*& pool) {
  T* object = takeInstance(pool);
  object->initInstance();
  return object;
}

}  // namespace dravencor

// The run-time type name of a class of the library: CLASS_NAME, tiClassName()
// answering it, and instanceOf() accepting it and the names of every base up
// to AbstractStructure.
#define DV_RUNTIME_TYPE(Base)                                                 \
 public:                                                                      \
  static const char* const CLASS_NAME;                                        \
  const char* tiClassName() const override { return CLASS_NAME; }             \
  bool instanceOf(const char* name) override {                                \
    return ::dravencor::sameName(name, CLASS_NAME) || Base::instanceOf(name); \
  }

// The pool of a concrete class and the object's way back into it.
#define DV_POOLED(Type)                             \
 public:                                            \
  static dv_helper::InstancePool<Type>* instancePool; \
  void freeInstance() override { instancePool->freeInstance(this); }

#define DV_DEFINE_RUNTIME_TYPE(Type) const char* const Type::CLASS_NAME = #Type;

#define DV_DEFINE_POOLED(Type)  \
  DV_DEFINE_RUNTIME_TYPE(Type)  \
  dv_helper::InstancePool<Type>* Type::instancePool = nullptr;

namespace dravencor {

// Base of every structure of a class file: it knows the class file whose
// constant pool its indices refer to, and reads and writes itself.
//
// Pooled objects are never destroyed. freeInstance() returns an object to its
// class's pool with its children still attached; initInstance() releases
// them when the pool hands the object out again (`initialized` tells that the
// object has been in use before), which keeps freeing constant-time.
class AbstractStructure : public kelmorant::Object {
 public:
  static const char* const CLASS_NAME;
  const char* tiClassName() const override { return CLASS_NAME; }
  bool instanceOf(const char* name) override {
    return sameName(name, CLASS_NAME) || kelmorant::Object::instanceOf(name);
  }

  AbstractStructure() : classFile(nullptr), initialized(false) {}

  virtual void read(DataInput*) {}
  virtual void write(DataOutput*) {}
  // Returns the object to its class's pool; abstract classes have none.
  virtual void freeInstance() {}

  ClassFile* getClassFile() const { return classFile; }
  void setClassFile(ClassFile* cf) { classFile = cf; }

  // Marks the object as handed out; every class's initInstance() releases
  // its former children and resets its fields first, then calls its base's.
  void initInstance() { initialized = true; }

 protected:
  ClassFile* classFile;  // not owned
  bool initialized;
};

}  // namespace dravencor

#endif
