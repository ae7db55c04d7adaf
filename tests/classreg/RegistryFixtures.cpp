/*
 * Builds input for the class registry and decodes what it writes. A ClassLoadEvent lays out names,
 * methods and fields in the VM's structures, with pointers into its own members. In the other
 * direction, getClasses lets a registry answer into an in-memory writer, bytesOf takes the bytes
 * out, and decodeDescriptions turns them into lists that methodNames and classNames reduce to
 * strings for comparison.
 */
#include "RegistryFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace classregtest {

// The texts are borrowed from filters for the length of the call. installFilters hands back the
// arrays it replaced, dotted and slashed, and both are freed here with the one old count.
void TestRegistry::installFilterList(const std::vector<std::string>& filters, bool inclusive) {
  std::vector<char*> texts;
  for (const std::string& f : filters) texts.push_back(const_cast<char*>(f.c_str()));
  char** oldDotted = nullptr;
  char** oldSlashed = nullptr;
  int oldCount = 0;
  installFilters(texts, inclusive, &oldDotted, &oldSlashed, &oldCount);
  freeFilterArray(oldDotted, oldCount);
  freeFilterArray(oldSlashed, oldCount);
}

// The VM structures point into the strings held by this object, so it has to outlive each use of
// event(). The loops therefore read the members, not the moved-from parameters.
ClassLoadEvent::ClassLoadEvent(const std::string& vmName, jobjectID classId,
                               std::vector<Method> methods, std::vector<FieldSpec> statics,
                               std::vector<FieldSpec> instances, int interfaces)
    : name_(vmName), methods_(std::move(methods)), statics_(std::move(statics)),
      instances_(std::move(instances)) {
  for (Method& m : methods_) {
    vmMethods_.push_back({const_cast<char*>(m.name.c_str()), const_cast<char*>(m.signature.c_str()),
                          0, 0, m.id});
  }
  for (FieldSpec& f : statics_) {
    vmStatics_.push_back({const_cast<char*>(f.name.c_str()), const_cast<char*>(f.signature.c_str())});
  }
  for (FieldSpec& f : instances_) {
    vmInstances_.push_back({const_cast<char*>(f.name.c_str()), const_cast<char*>(f.signature.c_str())});
  }
  // Fields not set below read as zero or null.
  std::memset(&event_, 0, sizeof event_);
  event_.event_type = JVMPI_EVENT_CLASS_LOAD;
  auto& load = event_.u.class_load;
  load.class_name = const_cast<char*>(name_.c_str());
  load.source_name = const_cast<char*>("Test.java");
  load.num_interfaces = interfaces;
  load.num_methods = static_cast<jint>(vmMethods_.size());
  // The array addresses are taken only now that the vectors are full, because push_back may move
  // their storage.
  load.methods = vmMethods_.data();
  load.num_static_fields = static_cast<jint>(vmStatics_.size());
  load.statics = vmStatics_.data();
  load.num_instance_fields = static_cast<jint>(vmInstances_.size());
  load.instances = vmInstances_.data();
  load.class_id = classId;
}

std::vector<uint8_t> bytesOf(CharVectorDataWriter& writer) {
  writer.flush();
  const std::vector<char>& bytes = writer.getBytes();
  // Converts each char to unsigned: a char of -1 becomes 255.
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The class list follows the method list in the same bytes, so it is read only if the methods
// decoded. A failure is recorded without ending the test, and the list that failed stays empty.
Descriptions decodeDescriptions(const std::vector<uint8_t>& bytes) {
  Descriptions d;
  frontend::BufferSource source(bytes);
  frontend::WireReader in(source);
  auto methods = frontend::readMethodDescriptions(in);
  auto classes = methods ? frontend::readClassDescriptions(in) : std::nullopt;
  EXPECT_TRUE(methods && classes) << "the descriptions do not decode";
  EXPECT_EQ(source.remaining(), 0u) << "bytes after the class list";
  if (methods) d.methods = *methods;
  if (classes) d.classes = *classes;
  return d;
}

Descriptions getClasses(ClassProfilingSession* registry) {
  CharVectorDataWriter writer(nullptr, nullptr);
  registry->handleCmdGetClasses(&writer);
  return decodeDescriptions(bytesOf(writer));
}

std::vector<std::string> methodNames(const Descriptions& d) {
  std::vector<std::string> names;
  // A method serve with signature (I)V gives "serve (I)V".
  for (const auto& m : d.methods) names.push_back(m.name + " " + m.signature);
  return names;
}

std::vector<std::string> classNames(const Descriptions& d) {
  std::vector<std::string> names;
  for (const auto& c : d.classes) names.push_back(c.name);
  return names;
}

}  // namespace classregtest
