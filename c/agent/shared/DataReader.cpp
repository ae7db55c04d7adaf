/*
 * Decodes integers, strings and identities from the bytes a subclass delivers, and can replace old
 * identities by new addresses. The decoding reads share readLoop, which joins partial deliveries
 * and raises the error flag. Integers arrive big-endian, while identities are copied in native
 * byte order. The identity map and the list of deferred slots are created and dropped together, so
 * a test of the map alone tells whether remapping is on.
 */
#include "shared/DataReader.h"

#include <cstdint>
#include <cstring>

DataReader::DataReader() : _pendingSlots(nullptr), _oldToNew(nullptr), _idWidth(8), _error(false) {}

DataReader::~DataReader() { dropIDState(); }

int DataReader::available() { return _error ? 0 : 1; }

int DataReader::readLoop(void* into, int k) {
  char* bytes = static_cast<char*>(into);
  int delivered = 0;
  while (delivered < k && !_error) {
    // Short deliveries are joined: for k = 8, a first result of 5 leads to a request for 3 more
    // bytes at offset 5. After an earlier failure the loop is not entered and the source is not
    // touched.
    const int result = mdRead(bytes + delivered, k - delivered);
    if (result < 1) {
      // A source that delivers nothing has failed, whether it said so or not.
      _error = true;
      break;
    }
    delivered += result;
  }
  return delivered;
}

bool DataReader::readBytes(void* into, int k) {
  readLoop(into, k);
  return !_error;
}

namespace {
uint32_t bigEndian32(const unsigned char* b) {
  // Each byte is widened to unsigned before the shift; a byte of 0x80 or more shifted by 24 as an
  // int would run into the sign bit.
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
}  // namespace

unsigned char DataReader::readByte(unsigned char defaultValue) {
  unsigned char value = 0;
  return readBytes(&value, 1) ? value : defaultValue;
}

short DataReader::readU2(short defaultValue) {
  unsigned char b[2] = {0, 0};
  if (!readBytes(b, 2)) return defaultValue;
  // The bytes 0xFF 0xFE make 65534, which comes back as -2; callers that want an unsigned value
  // must cast.
  return static_cast<short>((b[0] << 8) | b[1]);
}

int DataReader::readU4(int defaultValue) {
  unsigned char b[4] = {0, 0, 0, 0};
  return readBytes(b, 4) ? static_cast<int>(bigEndian32(b)) : defaultValue;
}

int DataReader::readS4(int defaultValue) { return readU4(defaultValue); }

long long DataReader::readJLong(long long defaultValue) {
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (!readBytes(b, 8)) return defaultValue;
  const uint64_t value = (static_cast<uint64_t>(bigEndian32(b)) << 32) | bigEndian32(b + 4);
  return static_cast<long long>(value);
}

void* DataReader::readID(void* defaultValue) {
  void* value = nullptr;
  return readBytes(&value, static_cast<int>(sizeof(value))) ? value : defaultValue;
}

void* DataReader::readVarID() {
  if (_idWidth == 4) {
    uint32_t value = 0;
    if (!readBytes(&value, 4)) return nullptr;
    // Going through uintptr_t zero-extends, so 0xFFFFFFF0 does not turn into an address with its
    // upper half set.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
  }
  uint64_t value = 0;
  if (!readBytes(&value, 8)) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

char* DataReader::readString(const char* defaultValue) {
  const int length = static_cast<unsigned short>(readU2(0));
  // The flag is tested, not the length, because 0 is also the valid length of an empty string,
  // which still gets its own buffer.
  if (_error) return const_cast<char*>(defaultValue);
  char* text = new char[length + 1];
  if (length > 0 && !readBytes(text, length)) {
    delete[] text;
    return const_cast<char*>(defaultValue);
  }
  text[length] = '\0';
  return text;
}

int DataReader::readFully(void* buffer, int length) {
  if (length < 1 || _error) return 0;
  return readLoop(buffer, length);
}

void DataReader::dropIDState() {
  delete _pendingSlots;
  _pendingSlots = nullptr;
  delete _oldToNew;
  _oldToNew = nullptr;
}

void DataReader::enableIDUpdate(bool on, int width) {
  if (width == 4 || width == 8) {
    _idWidth = width;
  } else {
    // The previous width stays in force, and the map and slots are still dropped below.
    _error = true;
  }
  dropIDState();
  if (on) {
    _pendingSlots = new std::vector<void**>();
    _oldToNew = new PointerHashMap<void, void*>(11, 0.75f);
  }
}

void* DataReader::readOldID(void* newAddress) {
  void* id = readVarID();
  if (_oldToNew != nullptr) _oldToNew->put(id, newAddress);
  return id;
}

void DataReader::readUpdatableID(void** slot) {
  void* id = readVarID();
  *slot = id;
  // The slot now holds the old identity, which updateIDs later uses as its key, so nobody may
  // change it before then. With remapping off, or for a null identity, this value is final.
  if (_oldToNew == nullptr || id == nullptr) return;
  void* address = _oldToNew->get(id);
  if (address != nullptr) {
    *slot = address;
  } else {
    _pendingSlots->push_back(slot);
  }
}

void* DataReader::readAndUpdateID() {
  void* id = readVarID();
  if (_oldToNew == nullptr || id == nullptr) return nullptr;
  return _oldToNew->get(id);
}

void DataReader::updateIDs() {
  if (_oldToNew == nullptr) return;
  for (void** slot : *_pendingSlots) *slot = _oldToNew->get(*slot);
  // Without this a second call would look up the patched addresses as if they were old identities.
  // The map itself is kept, so reading can go on.
  _pendingSlots->clear();
}
