#ifndef TESTS_CLASSFILE_CLASSBUILDER_H
#define TESTS_CLASSFILE_CLASSBUILDER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Assembles class bytes for the tests, so that each case can state exactly
// which structure is damaged. Nothing here validates: broken classes are the
// point.
namespace classbuilder {

// Big-endian byte sequence.
struct Bytes {
  std::vector<unsigned char> data;

  Bytes& u1(int value) {
    data.push_back(static_cast<unsigned char>(value));
    return *this;
  }
  Bytes& u2(int value) { return u1(value >> 8).u1(value); }
  Bytes& u4(uint32_t value) { return u2(static_cast<int>(value >> 16)).u2(static_cast<int>(value & 0xFFFF)); }
  Bytes& append(const Bytes& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
  Bytes& text(const std::string& value) {
    data.insert(data.end(), value.begin(), value.end());
    return *this;
  }
  int size() const { return static_cast<int>(data.size()); }
};

class ClassBuilder {
 public:
  // A class `name` extending `superName`: pool #1 Utf8 name, #2 Class #1,
  // #3 Utf8 super, #4 Class #3.
  explicit ClassBuilder(const std::string& name = "Foo",
                        const std::string& superName = "java/lang/Object") {
    thisClass = cls(name);
    superClass = cls(superName);
  }

  // Constant-pool entries; each answers its index. utf8 and cls reuse an
  // entry made before for the same text.
  int utf8(const std::string& value) {
    auto known = utf8Indices.find(value);
    if (known != utf8Indices.end()) return known->second;
    Bytes body;
    body.u2(static_cast<int>(value.size())).text(value);
    int index = entry(1, body);
    utf8Indices[value] = index;
    return index;
  }
  int cls(const std::string& name) {
    auto known = classIndices.find(name);
    if (known != classIndices.end()) return known->second;
    int nameIndex = utf8(name);
    int index = entry(7, Bytes().u2(nameIndex));
    classIndices[name] = index;
    return index;
  }
  int integer(int32_t value) { return entry(3, Bytes().u4(static_cast<uint32_t>(value))); }
  int floatBits(uint32_t bits) { return entry(4, Bytes().u4(bits)); }
  int longConst(int64_t value) {
    return entry(5, Bytes().u4(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32))
                        .u4(static_cast<uint32_t>(value)), 2);
  }
  int string(const std::string& value) { return entry(8, Bytes().u2(utf8(value))); }
  int nameAndType(const std::string& name, const std::string& descriptor) {
    int n = utf8(name);
    int d = utf8(descriptor);
    return entry(12, Bytes().u2(n).u2(d));
  }
  int methodref(const std::string& owner, const std::string& name, const std::string& descriptor) {
    int c = cls(owner);
    int nt = nameAndType(name, descriptor);
    return entry(10, Bytes().u2(c).u2(nt));
  }
  // Any entry: tag, body, and the slots it takes (2 for Long and Double).
  int entry(int tag, const Bytes& body, int slots = 1) {
    int index = nextIndex;
    pool.u1(tag).append(body);
    nextIndex += slots;
    return index;
  }
  int poolCount() const { return nextIndex; }

  // An attribute: header with the Utf8 name and the body's length.
  Bytes attribute(const std::string& name, const Bytes& body) {
    return attributeWithLength(name, body, static_cast<uint32_t>(body.size()));
  }
  Bytes attributeWithLength(const std::string& name, const Bytes& body, uint32_t length) {
    Bytes result;
    result.u2(utf8(name)).u4(length).append(body);
    return result;
  }
  // A Code attribute; each exception-table row is four u2 (start, end,
  // handler, catch type).
  Bytes code(int maxStack, int maxLocals, const Bytes& bytecode,
             const std::vector<std::vector<int>>& exceptionTable = {},
             const std::vector<Bytes>& attributes = {}) {
    Bytes body;
    body.u2(maxStack).u2(maxLocals).u4(static_cast<uint32_t>(bytecode.size())).append(bytecode);
    body.u2(static_cast<int>(exceptionTable.size()));
    for (const std::vector<int>& row : exceptionTable) {
      for (int value : row) body.u2(value);
    }
    body.append(list(attributes));
    return attribute("Code", body);
  }

  void addField(int flags, const std::string& name, const std::string& descriptor,
                const std::vector<Bytes>& attributes = {}) {
    fields.push_back(member(flags, name, descriptor, attributes));
  }
  // A field whose name and descriptor are given as pool indices.
  void addFieldWithIndices(int flags, int nameIndex, int descriptorIndex) {
    fields.push_back(Bytes().u2(flags).u2(nameIndex).u2(descriptorIndex).u2(0));
  }
  void addMethod(int flags, const std::string& name, const std::string& descriptor,
                 const std::vector<Bytes>& attributes = {}) {
    methods.push_back(member(flags, name, descriptor, attributes));
  }

  std::vector<unsigned char> build() const {
    Bytes out;
    out.u4(0xCAFEBABE).u2(0).u2(majorVersion).u2(nextIndex).append(pool);
    out.u2(accessFlags).u2(thisClass).u2(superClass).u2(static_cast<int>(interfaces.size()));
    for (int index : interfaces) out.u2(index);
    out.append(list(fields)).append(list(methods)).append(list(classAttributes));
    return out.data;
  }

  int majorVersion = 52;
  int accessFlags = 0x21;
  int thisClass;
  int superClass;
  std::vector<int> interfaces;
  std::vector<Bytes> classAttributes;

 private:
  static Bytes list(const std::vector<Bytes>& items) {
    Bytes result;
    result.u2(static_cast<int>(items.size()));
    for (const Bytes& item : items) result.append(item);
    return result;
  }
  Bytes member(int flags, const std::string& name, const std::string& descriptor,
               const std::vector<Bytes>& attributes) {
    Bytes result;
    result.u2(flags).u2(utf8(name)).u2(utf8(descriptor)).append(list(attributes));
    return result;
  }

  Bytes pool;
  int nextIndex = 1;
  std::map<std::string, int> utf8Indices;
  std::map<std::string, int> classIndices;
  std::vector<Bytes> fields;
  std::vector<Bytes> methods;
};

}  // namespace classbuilder

#endif
