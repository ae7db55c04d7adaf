#ifndef KELMORANT_SHARED_DATAREADER_H
#define KELMORANT_SHARED_DATAREADER_H

#include <vector>

#include "shared/PointerHashMap.h"

// The agent's one input stream, decoding what DataWriter encodes. Every read
// primitive takes the value to answer once the stream has failed: a failed
// read sets a sticky error flag, after which nothing more is read from the
// source, so a record is decoded without tests and checked once with
// getError().
//
// Identity remapping (snapshot loading): identities stored by an earlier
// process are replaced by the addresses of the records rebuilt from them.
// enableIDUpdate(true, width) starts an old-to-new map; readOldID records
// each rebuilt record; readUpdatableID resolves a reference at once or defers
// its slot; updateIDs() patches every deferred slot, and references to
// records that never appeared become null. Deferred slots must stay valid
// until updateIDs(). One thread reads a reader at a time.
class DataReader {
 public:
  DataReader();
  virtual ~DataReader();
  DataReader(const DataReader&) = delete;
  DataReader& operator=(const DataReader&) = delete;

  // 1 while the stream is sound, 0 after a failure (subclasses that know
  // their length answer what is left).
  virtual int available();
  // Reads up to length bytes; returns how many, or below 1 on failure.
  virtual int mdRead(char* buffer, int length) = 0;

  unsigned char readByte(unsigned char defaultValue);
  short readU2(short defaultValue);
  int readU4(int defaultValue);
  int readS4(int defaultValue);
  long long readJLong(long long defaultValue);
  // 8 bytes in native byte order.
  void* readID(void* defaultValue);
  // An identity of the current width (4 or 8), zero-extended; 0 on failure.
  void* readVarID();
  // A u2 length (0..65535), then that many bytes, as a new NUL-terminated
  // buffer the caller releases with delete[]. On failure the default itself
  // comes back (no copy: the caller must not free or write it).
  char* readString(const char* defaultValue);
  // Reads exactly length bytes; answers how many arrived (fewer only after a
  // failure), 0 when length < 1 or the stream has already failed.
  int readFully(void* buffer, int length);
  // One mdRead, its result unchanged.
  int read(char* buffer, int length) { return mdRead(buffer, length); }

  bool getError() const { return _error; }

  // Sets the identity width (only 4 or 8; any other width sets the error
  // flag) and drops the map and deferred slots; with on, starts them anew.
  void enableIDUpdate(bool on, int width);
  // Reads an identity and records that newAddress replaces it; returns it.
  void* readOldID(void* newAddress);
  // Reads an identity into *slot, replaced at once by a known non-null new
  // address, else (with ID update on) deferred to updateIDs().
  void readUpdatableID(void** slot);
  // The new address of the identity read; null for 0, an unknown identity,
  // or with ID update off. Nothing is deferred.
  void* readAndUpdateID();
  // Patches every deferred slot in the order read, then forgets them.
  void updateIDs();
  PointerHashMap<void, void*>* getOldToNewPointer() const { return _oldToNew; }
  // Every identity fits a pointer on the platforms the agent is built for.
  PointerHashMap<void, long long>* getOldToNewPointer64() const { return nullptr; }
  bool is64MapUsed() const { return false; }
  int getIDWidth() const { return _idWidth; }

 protected:
  void setError() { _error = true; }
  void clearError() { _error = false; }

 private:
  // The read loop behind every read: mdRead until k bytes arrived or the
  // stream failed; answers the bytes delivered.
  int readLoop(void* into, int k);
  // The read loop for a primitive: true when all k bytes arrived.
  bool readBytes(void* into, int k);
  void dropIDState();

  std::vector<void**>* _pendingSlots;
  PointerHashMap<void, void*>* _oldToNew;
  int _idWidth;
  bool _error;
};

#endif
