// The rewrite of the VM's heap-dump buffer into the agent's heap-dump file.
// Every read is checked against the bytes left before anything is copied,
// in 64 bits, so no count or length in the buffer can make the rewrite read
// past its end.
#include <cstdint>
#include <cstring>

#include "shared/CallStackTree.h"
#include "shared/ClassData.h"
#include "shared/Field.h"
#include "shared/FileDataWriter.h"
#include "shared/HeapAllocItem.h"
#include "shared/LiveClassProfilingHelper.h"
#include "shared/LiveCpuProfilingSession.h"
#include "shared/LiveHeapProfilingSession.h"
#include "shared/LiveHeapdump.h"
#include "shared/LiveThreadManager.h"
#include "shared/MessageUtil.h"

namespace {

const int MAX_KEPT_ELEMENTS = 10000;

// A cursor over the buffer. A read that does not fit fails the cursor for
// good and yields zeros.
class DumpInput {
 public:
  DumpInput(const char* begin, size_t length) : _begin(begin), _length(length) {}
  bool ok() const { return _ok; }
  bool atEnd() const { return _pos == _length; }
  size_t position() const { return _pos; }
  bool has(uint64_t n) {
    // _pos never exceeds _length, so the subtraction cannot wrap, while adding n to _pos could.
    if (_ok && n > _length - _pos) _ok = false;
    return _ok;
  }
  uint64_t big(int width) {
    if (!has(static_cast<uint64_t>(width))) return 0;
    uint64_t v = 0;
    // Numbers are stored with the highest byte first: the bytes 01 02 read with width 2 give 258.
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(_begin[_pos++]);
    return v;
  }
  void* id() {
    if (!has(sizeof(void*))) return nullptr;
    void* v;
    // Identities are in the machine's own byte order and may lie at any offset, so they are copied
    // rather than read through a pointer.
    std::memcpy(&v, _begin + _pos, sizeof v);
    _pos += sizeof v;
    return v;
  }
  // The next n bytes, passed over; null when they are not all there.
  const char* take(uint64_t n) {
    if (!has(n)) return nullptr;
    const char* at = _begin + _pos;
    _pos += static_cast<size_t>(n);
    return at;
  }

 private:
  const char* _begin;
  size_t _length;
  size_t _pos = 0;
  bool _ok = true;
};

// Value bytes of a VM basic type.
int valueSize(int basicType) {
  switch (basicType) {
    case JVMPI_CLASS: case JVMPI_DOUBLE: case JVMPI_LONG: return 8;
    case JVMPI_BOOLEAN: case JVMPI_BYTE: return 1;
    case JVMPI_CHAR: case JVMPI_SHORT: return 2;
    case JVMPI_FLOAT: case JVMPI_INT: return 4;
    default: return 0;
  }
}

// The file's record type of a primitive array's element type; 0 for an
// element type that is not primitive.
int arrayRecordType(int basicType) {
  switch (basicType) {
    case JVMPI_BOOLEAN: return 4;
    case JVMPI_CHAR: return 6;
    case JVMPI_FLOAT: return 10;
    case JVMPI_DOUBLE: return 11;
    case JVMPI_BYTE: return 5;
    case JVMPI_SHORT: return 7;
    case JVMPI_INT: return 8;
    case JVMPI_LONG: return 9;
    default: return 0;
  }
}

int rootRecordType(int kind) {
  switch (kind) {
    case JVMPI_GC_ROOT_JNI_GLOBAL: return 52;
    case JVMPI_GC_ROOT_JNI_LOCAL: return 53;
    case JVMPI_GC_ROOT_JAVA_FRAME: return 54;
    case JVMPI_GC_ROOT_NATIVE_STACK: return 55;
    case JVMPI_GC_ROOT_STICKY_CLASS: return 56;
    case JVMPI_GC_ROOT_THREAD_BLOCK: return 57;
    case JVMPI_GC_ROOT_MONITOR_USED: return 58;
    case JVMPI_GC_ROOT_THREAD_OBJ: return 54;
    default: return 51;
  }
}

// value + 12 rounded up to a multiple of 8, as the file's size fields are.
uint32_t arraySize(uint64_t elementBytes) { return static_cast<uint32_t>((elementBytes + 12 + 7) / 8 * 8); }

// Turns one VM record at a time into its file form. The record methods read the fields in buffer
// order and consume the parts they drop as well, because the next record starts right after.
// Instances and arrays check their full length before common writes the head, so a cut one leaves
// no partial record body.
class Rewrite {
 public:
  Rewrite(LiveHeapdump* part, LiveHeapProfilingSession* heap, LiveCpuProfilingSession* cpu, FileDataWriter* out,
          bool chrono, bool primitive)
      : _part(part), _heap(heap), _cpu(cpu), _out(out), _chrono(chrono), _primitive(primitive) {}

  // False for a class record of an unknown class.
  bool record(DumpInput& in, int kind) {
    switch (kind) {
      case JVMPI_GC_CLASS_DUMP: return classRecord(in);
      case JVMPI_GC_INSTANCE_DUMP: instance(in); return true;
      case JVMPI_GC_OBJ_ARRAY_DUMP: objectArray(in); return true;
      case JVMPI_GC_PRIM_ARRAY_DUMP: primitiveArray(in); return true;
      default: root(in, kind); return true;
    }
  }

 private:
  bool classRecord(DumpInput& in) {
    void* classId = in.id();
    if (!in.ok()) return true;  // cut: the caller reports the damage
    ClassData* cls = LiveClassProfilingHelper::getClassData(static_cast<jobjectID>(classId));
    if (cls == nullptr) return false;
    void* superId = in.id();
    void* loader = in.id();
    in.take(4 * sizeof(void*));  // signers, protection domain, name, reserved
    const uint32_t instanceSize = static_cast<uint32_t>(in.big(4));
    // The buffer carries no interface count, so it comes from the registry; without the class the
    // end of the record cannot be found, which is why an unknown class stops the rewrite.
    const unsigned int interfaces = cls->getNumInterfaces();
    const char* interfaceIds = in.take(static_cast<uint64_t>(interfaces) * sizeof(void*));
    if (!in.ok()) return true;
    common(classId, 1, cls, 320);
    // A null identity leaves the registry's link to the super class as it is. An unknown super
    // class is logged and sets the link to null, but the rewrite goes on.
    if (superId != nullptr) {
      ClassData* superClass = LiveClassProfilingHelper::getClassData(static_cast<jobjectID>(superId));
      if (superClass == nullptr) MessageUtil::message("ERROR: super class not found in dump.");
      cls->setSuperClassClassData(superClass);
    }
    _out->writeID(loader);
    // Only fills a size the registry does not have yet (0); the file gets the buffer's value
    // either way.
    if (cls->getInstanceSize() == 0) cls->setInstanceSize(instanceSize);
    _out->writeU4(static_cast<int>(instanceSize));
    _out->writeU4(static_cast<int>(interfaces));
    _out->writeBuffered(interfaceIds, static_cast<int>(interfaces * sizeof(void*)));
    // Constant pool entries: 2-byte index, 1-byte type, value. Only class constants reach the
    // file, each after a 1, and the 0 below ends the list, since the file has no count of them.
    const uint64_t entries = in.big(2);
    for (uint64_t i = 0; i < entries && in.ok(); ++i) {
      const int index = static_cast<int>(in.big(2));
      const int type = static_cast<int>(in.big(1));
      if (type == JVMPI_CLASS) {
        void* value = in.id();
        if (!in.ok()) break;
        _out->writeByte(1);
        _out->writeID(value);
        _out->writeU4(index);
      } else {
        in.take(static_cast<uint64_t>(valueSize(type)));
      }
    }
    _out->writeByte(0);
    _out->writeByte(_primitive ? 1 : 0);
    // The static values follow without a length, so it is summed from the registry's fields. For
    // an int, a reference and a boolean that is 4 + 8 + 1 = 13 bytes with primitive values, and 8
    // without, when only the references are expected.
    uint64_t staticBytes = 0;
    for (Field* field : cls->getStaticFields()) {
      if (_primitive || field->fieldType == JVMPI_CLASS) {
        staticBytes += static_cast<uint64_t>(valueSize(field->fieldType));
      }
    }
    copy(in, staticBytes);
    return true;
  }

  void instance(DumpInput& in) {
    void* objectId = in.id();
    void* classId = in.id();
    const uint64_t bytes = in.big(4);
    // The whole object must be there before the head is written and the object counted in the
    // merged tree.
    if (!in.has(bytes)) return;
    ClassData* cls = LiveClassProfilingHelper::getClassData(static_cast<jobjectID>(classId));
    // Size 0 still counts as one object on a path that has to be merged, because only negative
    // sizes skip the counting.
    common(objectId, 2, cls, 0);
    _out->writeByte(_primitive ? 1 : 0);
    _out->writeU4(static_cast<int>(bytes));
    copy(in, bytes);
  }

  void objectArray(DumpInput& in) {
    void* arrayId = in.id();
    const uint64_t count = in.big(4);
    in.id();  // element class
    const uint64_t bytes = count * sizeof(void*);
    if (!in.has(bytes)) return;
    // Three 8-byte references make 24 bytes; 24 + 12 = 36 is rounded up to 40.
    common(arrayId, 3, nullptr, arraySize(bytes));
    _out->writeU4(static_cast<int>(count));
    copy(in, bytes);
  }

  void primitiveArray(DumpInput& in) {
    void* arrayId = in.id();
    const uint64_t count = in.big(4);
    const int elementType = static_cast<int>(in.big(1));
    const int type = arrayRecordType(elementType);
    const uint64_t elementSize = static_cast<uint64_t>(type == 0 ? 0 : valueSize(elementType));
    // At level 2 the buffer holds every value, of whatever type.
    const uint64_t inBuffer = _primitive ? count * static_cast<uint64_t>(valueSize(elementType)) : 0;
    if (!in.has(inBuffer)) return;
    common(arrayId, type, nullptr, arraySize(count * elementSize));
    _out->writeByte(_primitive ? 1 : 0);
    _out->writeU4(static_cast<int>(count));
    const char* values = in.take(inBuffer);
    if (_primitive && elementSize > 0) {
      // For 25000 ints the file gets the count 25000 but 40000 value bytes, while the cursor has
      // moved on by all 100000; a reader must apply the same limit to find the next record.
      const uint64_t kept = count < MAX_KEPT_ELEMENTS ? count : MAX_KEPT_ELEMENTS;
      _out->writeBuffered(values, static_cast<int>(kept * elementSize));
    }
  }

  void root(DumpInput& in, int kind) {
    void* objectId = in.id();
    void* thread = nullptr;
    // The kinds differ in their trailing fields, which must be consumed even where the file drops
    // them, such as the global reference or the frame number. Kinds in the default case are taken
    // to have the object identity alone.
    switch (kind) {
      case JVMPI_GC_ROOT_JNI_GLOBAL: in.id(); break;
      case JVMPI_GC_ROOT_JNI_LOCAL:
      case JVMPI_GC_ROOT_JAVA_FRAME:
        thread = threadOf(in.id());
        in.big(4);
        break;
      case JVMPI_GC_ROOT_NATIVE_STACK:
      case JVMPI_GC_ROOT_THREAD_BLOCK: thread = threadOf(in.id()); break;
      case JVMPI_GC_ROOT_THREAD_OBJ: in.id(); break;  // the thread's environment
      default: break;
    }
    if (!in.ok()) return;
    _out->writeByte(static_cast<unsigned char>(rootRecordType(kind)));
    _out->writeID(objectId);
    _out->writeID(thread);
  }

  // The identity the thread descriptions give the thread, or null.
  void* threadOf(void* env) {
    if (_cpu == nullptr || env == nullptr) return nullptr;
    LiveThreadManager* manager = _cpu->getThreadManager(static_cast<JNIEnv*>(env), false, true);
    // Converted to ThreadManager first, because the address of a base part can differ from that of
    // the whole object, and void* no longer tells them apart.
    return manager != nullptr ? static_cast<ThreadManager*>(manager) : nullptr;
  }

  // Writes the head shared by class, instance and array records: type, class, object, allocation
  // node, size, time. Merging the node can also count the object on its path, so this must run
  // just once per record.
  void common(void* objectId, int type, ClassData* cls, uint32_t size) {
    HeapAllocItem* item = _heap != nullptr ? _heap->getHeapAllocItem(static_cast<jobjectID>(objectId)) : nullptr;
    // No record gives the marker 1 and so the not-recorded node; a record with a null node ends at
    // the unknown-stack node instead.
    CallStackTree* node = item != nullptr ? item->getNode() : reinterpret_cast<CallStackTree*>(1);
    // The record's own kind says whether it carries a time.
    const unsigned int time = item != nullptr && _chrono && item->isChrono() ? item->getTime() : 0;
    _out->writeByte(static_cast<unsigned char>(type));
    _out->writeID(cls);
    _out->writeID(objectId);
    // The heap monitor is held by the event.
    _out->writeID(_part->mergeAllocationBacktrace(_out->getJNIEnv(), node, static_cast<int>(size), false));
    _out->writeU4(static_cast<int>(size));
    _out->writeU4(static_cast<int>(time));
  }

  void copy(DumpInput& in, uint64_t bytes) {
    const char* from = in.take(bytes);
    if (from != nullptr) _out->writeBuffered(from, static_cast<int>(bytes));
  }

  LiveHeapdump* _part;
  LiveHeapProfilingSession* _heap;
  LiveCpuProfilingSession* _cpu;
  FileDataWriter* _out;
  bool _chrono;
  bool _primitive;
};

}  // namespace

// Writes a 1 before each record and a 0 after the last, so that the file needs no record count.
// The loop ends because each pass consumes at least the kind byte or fails. On false no closing 0
// is written.
bool LiveHeapdump::parseHeapDump(const char* begin, size_t length, LiveHeapProfilingSession* heap,
                                 LiveCpuProfilingSession* cpu, FileDataWriter* out) {
  if (out == nullptr) return false;
  // The file's readers take lengths as signed 32-bit numbers.
  if (length > 0x7FFFFFFFu) {
    MessageUtil::message("ERROR: damaged heap dump at offset %lld.", 0LL);
    return false;
  }
  Rewrite rewrite(this, heap, cpu, out, _chrono, _primitiveData);
  DumpInput in(begin, length);
  while (!in.atEnd()) {
    const size_t start = in.position();
    const int kind = static_cast<int>(in.big(1));
    out->writeByte(1);
    if (!rewrite.record(in, kind)) return false;
    if (!in.ok()) {
      MessageUtil::message("ERROR: damaged heap dump at offset %lld.", static_cast<long long>(start));
      return false;
    }
  }
  out->writeByte(0);
  return true;
}
