// Classes as the simulated VM knows them: declared by a test, announced with
// CLASS_LOAD_HOOK and CLASS_LOAD, named by requested CLASS_LOAD events.
#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/jvmpi.h"

namespace simvm {

class SimClass;

// One slot of a simulated object: a reference for object-typed slots, the
// value's bits (low bytes for narrow types) for primitive ones.
struct Value {
  jobjectID ref = nullptr;
  uint64_t bits = 0;
  static Value object(jobjectID id) { return Value{id, 0}; }
  static Value of(uint64_t b) { return Value{nullptr, b}; }
};

// The JVMPI basic type of a field signature (JVMPI_CLASS for references, 0 when unknown).
jint basicTypeOf(const std::string& signature);
// Bytes of one value of a basic type in the dump buffers (0 for unknown types).
int valueSize(jint basicType);

struct MethodSpec {
  std::string name;
  std::string signature;
  jint startLine = 0;
  jint endLine = 0;
  bool isStatic = false;
};

struct FieldSpec {
  std::string name;
  std::string signature;
};

struct ClassSpec {
  std::string name;                            // internal form: "demo/Shop"
  std::string superName = "java/lang/Object";  // "" for none; resolved among declared classes
  std::vector<std::string> interfaces;         // internal names, resolved likewise
  std::string sourceName;                      // "" gives "Shop.java"
  std::vector<MethodSpec> methods;
  std::vector<FieldSpec> staticFields;
  std::vector<FieldSpec> instanceFields;
  // Class-file bytes handed to CLASS_LOAD_HOOK; empty: the hook is not posted.
  std::vector<uint8_t> classBytes;
  // The method ids are those of the real class of this name (which must be
  // on the class path); otherwise each method gets an id of its own.
  bool javaBacked = false;
  jint instanceSize = -1;  // -1: computed from the instance fields
  // Object entries of the constant pool as the heap dump lists them: (index, object).
  std::vector<std::pair<int, jobjectID>> constantPoolRefs;
  // Entries of other basic types, listed after the object ones; a type
  // without a value size (0, 1, 3) has no value in the dump.
  struct PoolValue {
    int index = 0;
    jint type = 0;
    uint64_t bits = 0;
  };
  std::vector<PoolValue> constantPoolValues;
  jobjectID classLoader = nullptr;  // the defining loader's identity; null: the boot loader
};

class SimMethod {
 public:
  SimClass& owner() const { return *owner_; }
  const std::string& name() const { return name_; }
  const std::string& signature() const { return signature_; }
  jint startLine() const { return startLine_; }
  jint endLine() const { return endLine_; }
  bool isStatic() const { return isStatic_; }
  jmethodID id() const { return id_; }

 private:
  friend class SimVm;
  SimClass* owner_ = nullptr;
  std::string name_;
  std::string signature_;
  jint startLine_ = 0;
  jint endLine_ = 0;
  bool isStatic_ = false;
  jmethodID id_ = nullptr;
};

class SimClass {
 public:
  // What the agent did with the class bytes at the last CLASS_LOAD_HOOK.
  struct HookResult {
    bool posted = false;     // the hook was delivered
    bool rewritten = false;  // new bytes came back
    std::vector<uint8_t> bytes;  // the class as the VM defines it (old or new bytes)
  };

  const ClassSpec& decl() const { return decl_; }
  const std::string& name() const { return decl_.name; }
  jobjectID id() const;  // the class object's identity; changes when it moves
  SimClass* superClass() const { return super_; }
  const std::vector<SimClass*>& interfaces() const { return interfaces_; }
  const std::vector<std::unique_ptr<SimMethod>>& methods() const { return methods_; }
  // The method of that name (and signature, when given); null when absent.
  SimMethod* method(const std::string& name, const std::string& signature = "") const;
  jclass realClass() const { return realClass_; }  // global reference, java-backed classes only
  jint instanceSize() const { return instanceSize_; }
  // Basic types of an instance's slots: the class's own instance fields, then
  // its super class's, and so on up the chain.
  const std::vector<jint>& instanceSlotTypes() const { return instanceSlots_; }
  bool loaded() const;
  bool unloaded() const;
  HookResult hookResult() const;

  // Static field values, indexed like decl().staticFields.
  void setStatic(size_t index, Value v);
  Value getStatic(size_t index) const;

 private:
  friend class SimVm;
  friend class SimHeap;
  void prepareEventArrays();

  ClassSpec decl_;
  SimClass* super_ = nullptr;
  std::vector<SimClass*> interfaces_;
  std::vector<std::unique_ptr<SimMethod>> methods_;
  jclass realClass_ = nullptr;
  jint instanceSize_ = 0;
  std::vector<jint> instanceSlots_;

  mutable std::mutex mutex_;
  jobjectID id_ = nullptr;
  bool loaded_ = false;
  bool unloaded_ = false;
  HookResult hook_;
  std::vector<Value> statics_;

  // Storage the CLASS_LOAD event points into.
  std::vector<std::string> fieldStrings_;
  std::vector<JVMPI_Method> eventMethods_;
  std::vector<JVMPI_Field> eventStatics_;
  std::vector<JVMPI_Field> eventInstances_;
  std::string eventName_;
  std::string eventSource_;
};

}  // namespace simvm
