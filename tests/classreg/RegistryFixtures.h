// Helpers of the registry tests: a session whose parts and settings a test
// sets, a registry whose filters a test installs, CLASS_LOAD events built in
// memory, and the descriptions an agent writer produced, decoded by the test
// front end's own decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Wire.h"
#include "frontend/answers/Descriptions.h"
#include "platform/jvmpi.h"
#include "shared/CharVectorDataWriter.h"
#include "shared/ClassProfilingSession.h"
#include "shared/ProfilingSession.h"

namespace classregtest {

// A session as a loaded snapshot has it (no locks), with settable parts.
class TestSession : public ProfilingSession {
 public:
  void setCollectionMethod(int method) { _callTreeCollectionMethod = method; }
  // The session owns and deletes the part.
  void setClassPart(ClassProfilingSession* part) { _classProfilingSession = part; }
};

// The base registry with filters a test installs directly.
class TestRegistry : public ClassProfilingSession {
 public:
  explicit TestRegistry(ProfilingSession* session) : ClassProfilingSession(session) {}
  void installFilterList(const std::vector<std::string>& filters, bool inclusive);
};

// A CLASS_LOAD event and the storage it points into.
class ClassLoadEvent {
 public:
  struct Method {
    std::string name;
    std::string signature;
    jmethodID id;
  };
  struct FieldSpec {
    std::string name;
    std::string signature;
  };

  ClassLoadEvent(const std::string& vmName, jobjectID classId, std::vector<Method> methods,
                 std::vector<FieldSpec> statics, std::vector<FieldSpec> instances,
                 int interfaces = 0);
  JVMPI_Event* event() { return &event_; }

 private:
  std::string name_;
  std::vector<Method> methods_;
  std::vector<FieldSpec> statics_;
  std::vector<FieldSpec> instances_;
  std::vector<JVMPI_Method> vmMethods_;
  std::vector<JVMPI_Field> vmStatics_;
  std::vector<JVMPI_Field> vmInstances_;
  JVMPI_Event event_;
};

// Fake identities for events built in memory.
inline jobjectID objectId(uintptr_t n) { return reinterpret_cast<jobjectID>(n); }
inline jmethodID methodId(uintptr_t n) { return reinterpret_cast<jmethodID>(n); }
inline uint64_t idOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// The bytes a writer collected (flushed first).
std::vector<uint8_t> bytesOf(CharVectorDataWriter& writer);

// The method list and then the class list of the bytes, each decoded; the
// test fails when they do not decode exactly.
struct Descriptions {
  std::vector<frontend::MethodDescription> methods;
  std::vector<frontend::ClassDescription> classes;
  bool empty() const { return methods.empty() && classes.empty(); }
};
Descriptions decodeDescriptions(const std::vector<uint8_t>& bytes);

// The registry's command-60 answer, decoded.
Descriptions getClasses(ClassProfilingSession* registry);

// The method records of a decoded list named as "name signature".
std::vector<std::string> methodNames(const Descriptions& d);
std::vector<std::string> classNames(const Descriptions& d);

}  // namespace classregtest
