/*
 * Reads the marker-terminated method and class lists and prints them. One template drives both
 * lists and leaves the fields to a callback that returns nothing, so a bad record is noticed
 * through the reader's failure state. The combined reader takes methods before classes, the order
 * in which they are sent.
 */
#include "frontend/answers/Descriptions.h"

#include <iomanip>

namespace frontend {

namespace {

// Lists end at a zero marker; any other marker byte announces a record.
template <class Record, class ReadRecord>
std::optional<std::vector<Record>> readList(WireReader& in, ReadRecord readRecord) {
  std::vector<Record> records;
  while (true) {
    const uint8_t marker = in.u1();
    if (in.failed()) return std::nullopt;
    if (marker == 0) return records;
    // A fresh record each round keeps optional fields, such as the display name, from carrying
    // over from the record before.
    Record record;
    readRecord(in, record);
    if (in.failed()) return std::nullopt;
    records.push_back(record);
  }
}

std::optional<std::vector<FieldDescription>> readFields(WireReader& in) {
  const uint32_t count = in.u4();
  std::vector<FieldDescription> fields;
  // Checking for failure in the condition keeps a corrupt count from adding empty fields long
  // after the stream has ended.
  for (uint32_t i = 0; i < count && !in.failed(); i++) {
    FieldDescription field;
    field.name = in.string();
    field.signature = in.string();
    field.type = in.u1();
    field.index = in.u4();
    fields.push_back(field);
  }
  if (in.failed()) return std::nullopt;
  return fields;
}

void printId(std::ostream& out, uint64_t id) {
  // Decimal is restored because the same stream prints sizes and kinds next; id 255 shows as 0xff,
  // a following count of 10 still as 10.
  out << "0x" << std::hex << id << std::dec;
}

}  // namespace

std::optional<std::vector<MethodDescription>> readMethodDescriptions(WireReader& in) {
  return readList<MethodDescription>(in, [](WireReader& r, MethodDescription& m) {
    m.id = r.native8();
    m.classId = r.native8();
    m.name = r.string();
    m.signature = r.string();
  });
}

std::optional<std::vector<ClassDescription>> readClassDescriptions(WireReader& in) {
  return readList<ClassDescription>(in, [](WireReader& r, ClassDescription& c) {
    c.id = r.native8();
    c.name = r.string();
    if (r.u1() != 0) c.displayName = r.string();
    c.kind = r.u4();
    c.classMethodId = r.native8();
    c.packageMethodId = r.native8();
    c.displayMethodId = r.native8();
    c.hasLoadInformation = r.u1() != 0;
    // Without load information the record ends here, and the next byte is already the list's next
    // marker.
    if (!c.hasLoadInformation) return;
    auto statics = readFields(r);
    auto instances = statics ? readFields(r) : std::nullopt;
    // Leaving early is enough: readFields gives nothing only when the reader has failed, and
    // readList tests that right after this callback.
    if (!instances) return;
    c.staticFields = *statics;
    c.instanceFields = *instances;
    c.superClassId = r.native8();
    c.unloaded = r.u1() != 0;
  });
}

bool readDescriptionLists(WireReader& in, std::vector<MethodDescription>& methods,
                          std::vector<ClassDescription>& classes) {
  auto m = readMethodDescriptions(in);
  // The class list starts where the method list ends, so it is not attempted once the methods
  // failed.
  auto c = m ? readClassDescriptions(in) : std::nullopt;
  if (!c) return false;
  methods = std::move(*m);
  classes = std::move(*c);
  return true;
}

std::optional<DescriptionsAnswer> DescriptionsAnswer::read(WireReader& in) {
  DescriptionsAnswer answer;
  if (!readDescriptionLists(in, answer.methods, answer.classes)) return std::nullopt;
  return answer;
}

void DescriptionsAnswer::print(std::ostream& out) const {
  out << "methods: " << methods.size() << "\n";
  for (const MethodDescription& m : methods) {
    out << "  ";
    printId(out, m.id);
    out << " class ";
    printId(out, m.classId);
    out << " " << m.name << " " << m.signature << "\n";
  }
  out << "classes: " << classes.size() << "\n";
  for (const ClassDescription& c : classes) {
    out << "  ";
    printId(out, c.id);
    out << " " << c.name << " kind " << c.kind;
    if (c.displayName) out << " display \"" << *c.displayName << "\"";
    if (c.hasLoadInformation) {
      out << " statics " << c.staticFields.size() << " fields " << c.instanceFields.size();
      if (c.unloaded) out << " unloaded";
    }
    out << "\n";
  }
}

}  // namespace frontend
