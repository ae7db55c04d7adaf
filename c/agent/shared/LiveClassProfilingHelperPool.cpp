// Walks over a class's raw constant pool, without the class-file library:
// the Methodrefs' NameAndType entries, and whether one of them names a
// sleep or park call. Nothing calls these at present; they read untrusted
// bytes, so every entry is checked against the pool's length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/LiveClassProfilingHelper.h"
#include "shared/MessageUtil.h"

namespace {

const int TAG_UTF8 = 1;
const int TAG_METHODREF = 10;
const int TAG_NAME_AND_TYPE = 12;

int u2(const unsigned char* p) { return p[0] << 8 | p[1]; }

// The byte offset of every entry by index (0 for none); false for an
// unknown tag (logged) or an entry beyond the bytes.
bool entryOffsets(int count, int length, const unsigned char* pool, std::vector<int>& offsets) {
  offsets.assign(count > 0 ? static_cast<size_t>(count) : 0, -1);
  int offset = 0;
  for (int index = 1; index < count; ++index) {
    if (offset >= length) return false;
    const int tag = pool[offset];
    int size = 0;
    int slots = 1;
    switch (tag) {
      case TAG_UTF8:
        if (offset + 3 > length) return false;
        size = 3 + u2(pool + offset + 1);
        break;
      case 3: case 4: case 9: case 10: case 11: case 12: case 18:
        size = 5;
        break;
      case 5: case 6:
        size = 9;
        slots = 2;
        break;
      case 7: case 8: case 16:
        size = 3;
        break;
      case 15:
        size = 4;
        break;
      default:
        MessageUtil::message("invalid constant pool entry with unknown tag %d", tag);
        return false;
    }
    if (offset + size > length) return false;
    offsets[static_cast<size_t>(index)] = offset;
    offset += size;
    index += slots - 1;
  }
  return true;
}

bool isUtf8(const unsigned char* pool, const std::vector<int>& offsets, int index, const char* text) {
  if (index <= 0 || index >= static_cast<int>(offsets.size()) || offsets[static_cast<size_t>(index)] < 0) return false;
  const unsigned char* entry = pool + offsets[static_cast<size_t>(index)];
  const int length = static_cast<int>(std::strlen(text));
  return entry[0] == TAG_UTF8 && u2(entry + 1) == length && std::memcmp(entry + 3, text, static_cast<size_t>(length)) == 0;
}

}  // namespace

bool LiveClassProfilingHelper::addMethodRefs(int count, int length, const unsigned char* pool,
                                             PointerHashSet<void>& nameAndTypes) {
  std::vector<int> offsets;
  if (pool == nullptr || !entryOffsets(count, length, pool, offsets)) return false;
  for (int offset : offsets) {
    if (offset >= 0 && pool[offset] == TAG_METHODREF) {
      const int nameAndType = u2(pool + offset + 3);
      if (nameAndType != 0) nameAndTypes.add(reinterpret_cast<void*>(static_cast<intptr_t>(nameAndType)));
    }
  }
  return true;
}

bool LiveClassProfilingHelper::hasSleepNameAndTypeEntry(int count, int length, const unsigned char* pool) {
  std::vector<int> offsets;
  if (pool == nullptr || !entryOffsets(count, length, pool, offsets)) return false;
  PointerHashSet<void> nameAndTypes(11, 0.75f);
  addMethodRefs(count, length, pool, nameAndTypes);
  for (int index = 1; index < count; ++index) {
    const int offset = offsets[static_cast<size_t>(index)];
    if (offset < 0 || pool[offset] != TAG_NAME_AND_TYPE ||
        !nameAndTypes.contains(reinterpret_cast<void*>(static_cast<intptr_t>(index)))) {
      continue;
    }
    const int name = u2(pool + offset + 1);
    const int descriptor = u2(pool + offset + 3);
    if ((isUtf8(pool, offsets, name, "sleep") && isUtf8(pool, offsets, descriptor, "(J)V")) ||
        (isUtf8(pool, offsets, name, "park") && isUtf8(pool, offsets, descriptor, "(ZJ)V"))) {
      return true;
    }
  }
  return false;
}
