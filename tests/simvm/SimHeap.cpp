/*
 * Stores simulated objects and GC roots and serialises them into heap-dump buffers, with a text
 * listing to compare them against. Each object sits in objects_ under its allocation sequence
 * number, and byId_ leads from its current identity to that number, so a move changes the identity
 * but not the object's place in the order. One mutex guards both maps and the roots. dump and
 * listing walk classes, objects, roots and threads in the same order and must be changed together.
 */
#include "simvm/SimHeap.h"

#include <atomic>
#include <sstream>

#include "simvm/DumpWriter.h"

namespace simvm {

jobjectID newObjectId() {
  // Identities look like aligned addresses but point nowhere: the agent only
  // compares, hashes and writes them.
  static std::atomic<uint64_t> next{0x0000510000001000ull};
  // fetch_add returns the old value, so the first identity is 0x510000001000 and the next
  // 0x510000001010; the atomic keeps them distinct across threads without a lock.
  return reinterpret_cast<jobjectID>(next.fetch_add(0x10));
}

jobjectID SimHeap::add(SimObject object) {
  if (!object.id) object.id = newObjectId();
  std::lock_guard<std::mutex> lock(mutex_);
  // Sequence numbers only grow, so iterating objects_ yields allocation order.
  uint64_t seq = nextSeq_++;
  byId_[object.id] = seq;
  jobjectID id = object.id;
  objects_.emplace(seq, std::move(object));
  return id;
}

// Hands out a copy of the object before erasing it, when the caller asks for one; for an unknown
// id, removed is left untouched.
bool SimHeap::remove(jobjectID id, SimObject* removed) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  auto obj = objects_.find(it->second);
  if (removed) *removed = obj->second;
  objects_.erase(obj);
  byId_.erase(it);
  return true;
}

// Moves an object by changing its key in byId_ while its sequence number stays. Everything happens
// under one lock, so no reader sees a reference to the old identity next to an object that already
// has the new one.
jobjectID SimHeap::rekey(jobjectID id, jobjectID newId, jint newArena, jint* oldArena) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return nullptr;
  uint64_t seq = it->second;
  // The old key goes first: were newId equal to id, erasing after the insert would drop the entry
  // just written.
  byId_.erase(it);
  byId_[newId] = seq;
  SimObject& obj = objects_.at(seq);
  if (oldArena) *oldArena = obj.arena;
  obj.id = newId;
  obj.arena = newArena;
  // References to the moved object follow it.
  for (auto& entry : objects_)
    for (Value& v : entry.second.values)
      if (v.ref == id) v.ref = newId;
  for (GcRoot& r : roots_)
    if (r.object == id) r.object = newId;
  return newId;
}

// Only collects the identities of marked objects. Nothing is erased here; that takes a call of
// remove for each id.
std::vector<jobjectID> SimHeap::takeGarbage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<jobjectID> out;
  for (const auto& entry : objects_)
    if (entry.second.garbage) out.push_back(entry.second.id);
  return out;
}

bool SimHeap::contains(jobjectID id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return byId_.count(id) != 0;
}

// Returns a copy because a reference could be changed or erased by another thread once the lock is
// gone.
SimObject SimHeap::get(jobjectID id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byId_.find(id);
  return it == byId_.end() ? SimObject{} : objects_.at(it->second);
}

std::vector<jobjectID> SimHeap::objects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<jobjectID> out;
  for (const auto& entry : objects_) out.push_back(entry.second.id);
  return out;
}

size_t SimHeap::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.size();
}

// False also for an unknown id, not just for an index past the last value.
bool SimHeap::setValue(jobjectID id, size_t index, Value v) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  SimObject& obj = objects_.at(it->second);
  if (index >= obj.values.size()) return false;
  obj.values[index] = v;
  return true;
}

// Sets a flag only: until it is removed, the object still shows up in objects(), size() and the
// dumps. An unknown id is ignored.
void SimHeap::markGarbage(jobjectID id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byId_.find(id);
  if (it != byId_.end()) objects_.at(it->second).garbage = true;
}

void SimHeap::addRoot(const GcRoot& root) {
  std::lock_guard<std::mutex> lock(mutex_);
  roots_.push_back(root);
}

void SimHeap::clearRoots() {
  std::lock_guard<std::mutex> lock(mutex_);
  roots_.clear();
}

namespace {

void writeClass(DumpWriter& w, const SimClass& cls, jint level) {
  w.u1(JVMPI_GC_CLASS_DUMP);
  w.id(cls.id());
  w.id(cls.superClass() ? cls.superClass()->id() : nullptr);
  w.id(cls.decl().classLoader);
  for (int i = 0; i < 4; ++i) w.id(nullptr);  // signers, domain, name, reserved
  w.u4(static_cast<uint32_t>(cls.instanceSize()));
  // The declared count decides how many ids are written; an interface that was not resolved
  // becomes a null id instead of shortening the record.
  for (size_t i = 0; i < cls.decl().interfaces.size(); ++i) {
    SimClass* itf = i < cls.interfaces().size() ? cls.interfaces()[i] : nullptr;
    w.id(itf ? itf->id() : nullptr);
  }
  const auto& pool = cls.decl().constantPoolRefs;
  const auto& values = cls.decl().constantPoolValues;
  // One count covers both lists that follow: two object entries and three values give 5.
  w.u2(static_cast<uint16_t>(pool.size() + values.size()));
  for (const auto& entry : pool) {
    w.u2(static_cast<uint16_t>(entry.first));
    w.u1(JVMPI_CLASS);
    w.id(entry.second);
  }
  for (const auto& entry : values) {
    w.u2(static_cast<uint16_t>(entry.index));
    w.u1(static_cast<uint8_t>(entry.type));
    w.value(entry.type, Value::of(entry.bits));
  }
  const auto& statics = cls.decl().staticFields;
  for (size_t i = 0; i < statics.size(); ++i) {
    jint type = basicTypeOf(statics[i].signature);
    // Level 1 keeps only the reference-typed statics; level 2 writes them all.
    if (level == JVMPI_DUMP_LEVEL_2 || type == JVMPI_CLASS) w.value(type, cls.getStatic(i));
  }
}

void writeObject(DumpWriter& w, const SimObject& obj, jint level) {
  if (obj.kind == JVMPI_NORMAL_OBJECT) {
    w.u1(JVMPI_GC_INSTANCE_DUMP);
    w.id(obj.id);
    w.id(obj.cls ? obj.cls->id() : nullptr);
    // The byte count stands before the field values, so the fields are collected in a writer of
    // their own first. An int slot and a reference slot make 4 + 8 = 12 bytes at level 2, but 8 at
    // level 1, where the int is left out.
    DumpWriter fields;
    const std::vector<jint> none;
    // Without a class the slot types are unknown, so the record ends with a field length of 0.
    const std::vector<jint>& types = obj.cls ? obj.cls->instanceSlotTypes() : none;
    for (size_t i = 0; i < types.size() && i < obj.values.size(); ++i)
      if (level == JVMPI_DUMP_LEVEL_2 || types[i] == JVMPI_CLASS) fields.value(types[i], obj.values[i]);
    w.u4(static_cast<uint32_t>(fields.bytes().size()));
    w.bytes().insert(w.bytes().end(), fields.bytes().begin(), fields.bytes().end());
  } else if (obj.kind == JVMPI_CLASS) {
    // An object of kind JVMPI_CLASS is an array of references; its elements are written at level 1
    // as well.
    w.u1(JVMPI_GC_OBJ_ARRAY_DUMP);
    w.id(obj.id);
    w.u4(static_cast<uint32_t>(obj.length));
    w.id(obj.cls ? obj.cls->id() : nullptr);
    for (const Value& v : obj.values) w.id(v.ref);
  } else {
    w.u1(JVMPI_GC_PRIM_ARRAY_DUMP);
    w.id(obj.id);
    w.u4(static_cast<uint32_t>(obj.length));
    w.u1(static_cast<uint8_t>(obj.kind));
    // At level 1 a primitive array still states its length, but no elements follow.
    if (level == JVMPI_DUMP_LEVEL_2)
      for (const Value& v : obj.values) w.value(obj.kind, v);
  }
}

// Tag and object come first for each root; the kind then decides what follows, and kinds that fall
// to the default add nothing.
void writeRoot(DumpWriter& w, const GcRoot& r) {
  w.u1(static_cast<uint8_t>(r.kind));
  w.id(r.object);
  switch (r.kind) {
    case JVMPI_GC_ROOT_JNI_GLOBAL: w.id(r.globalRef); break;
    case JVMPI_GC_ROOT_JNI_LOCAL:
    case JVMPI_GC_ROOT_JAVA_FRAME:
      w.id(r.env);
      w.u4(static_cast<uint32_t>(r.depth));
      break;
    case JVMPI_GC_ROOT_NATIVE_STACK:
    case JVMPI_GC_ROOT_THREAD_BLOCK:
    case JVMPI_GC_ROOT_THREAD_OBJ: w.id(r.env); break;
    default: break;
  }
}

}  // namespace

std::vector<uint8_t> SimHeap::dump(jint level, const std::vector<SimClass*>& classes,
                                   const std::vector<std::pair<jobjectID, JNIEnv*>>& threads) const {
  DumpWriter w;
  // The class getters used below take each class's own mutex while this one is held. The order is
  // heap first, then class, so code that holds a class's mutex must not call into the heap.
  std::lock_guard<std::mutex> lock(mutex_);
  // Level 0 is a bare list of kind and identity, with classes entered as normal objects and no
  // roots.
  if (level == JVMPI_DUMP_LEVEL_0) {
    for (const SimClass* cls : classes) {
      w.u1(JVMPI_NORMAL_OBJECT);
      w.id(cls->id());
    }
    for (const auto& entry : objects_) {
      w.u1(static_cast<uint8_t>(entry.second.kind));
      w.id(entry.second.id);
    }
    return std::move(w.bytes());
  }
  for (const SimClass* cls : classes) writeClass(w, *cls, level);
  for (const auto& entry : objects_) writeObject(w, entry.second, level);
  for (const GcRoot& r : roots_) writeRoot(w, r);
  // Thread-object roots are made up from the argument for this dump and are not stored in roots_.
  for (const auto& t : threads) writeRoot(w, GcRoot{JVMPI_GC_ROOT_THREAD_OBJ, t.first, t.second, 0, nullptr});
  // bytes() gives a reference into the local writer, so without the move the whole buffer would be
  // copied.
  return std::move(w.bytes());
}

namespace {

std::string hexId(const void* p) {
  std::ostringstream out;
  out << "0x" << std::hex << reinterpret_cast<uintptr_t>(p);
  return out.str();
}

// Bytes of an instance's field values in the buffer at that level.
size_t fieldBytes(const SimObject& obj, jint level) {
  // Selects slots by the same test as writeObject, so that the listed byte count equals the length
  // field in the dump.
  size_t bytes = 0;
  const std::vector<jint> none;
  const std::vector<jint>& types = obj.cls ? obj.cls->instanceSlotTypes() : none;
  for (size_t i = 0; i < types.size() && i < obj.values.size(); ++i)
    if (level == JVMPI_DUMP_LEVEL_2 || types[i] == JVMPI_CLASS) bytes += static_cast<size_t>(valueSize(types[i]));
  return bytes;
}

}  // namespace

std::string SimHeap::listing(jint level, const std::vector<SimClass*>& classes,
                             const std::vector<std::pair<jobjectID, JNIEnv*>>& threads) const {
  std::ostringstream out;
  std::lock_guard<std::mutex> lock(mutex_);
  if (level != JVMPI_DUMP_LEVEL_0) {
    for (const SimClass* cls : classes)
      out << "class " << hexId(cls->id()) << ' ' << cls->name() << ' ' << hexId(cls->decl().classLoader) << '\n';
    for (const auto& entry : objects_) {
      const SimObject& obj = entry.second;
      if (obj.kind == JVMPI_NORMAL_OBJECT) {
        out << "instance " << hexId(obj.id) << ' ' << (obj.cls ? obj.cls->name() : "-") << ' '
            << fieldBytes(obj, level) << '\n';
      } else if (obj.kind == JVMPI_CLASS) {
        out << "object-array " << hexId(obj.id) << ' ' << obj.length << '\n';
      } else {
        out << "primitive-array " << hexId(obj.id) << ' ' << obj.kind << ' ' << obj.length << '\n';
      }
    }
    for (const GcRoot& r : roots_) out << "root " << r.kind << ' ' << hexId(r.object) << ' ' << hexId(r.env) << '\n';
    for (const auto& t : threads)
      out << "root " << JVMPI_GC_ROOT_THREAD_OBJ << ' ' << hexId(t.first) << ' ' << hexId(t.second) << '\n';
  }
  out << "end\n";
  return out.str();
}

}  // namespace simvm
