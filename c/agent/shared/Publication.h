#ifndef KELMORANT_SHARED_PUBLICATION_H
#define KELMORANT_SHARED_PUBLICATION_H

// How the agent's threads share data without a lock.
//
// What may be shared: a recording thread (the VM thread that posts an event)
// owns its records: its call trees, its thread record and the side records
// hanging off them. It is their only writer on the recording path, where no
// lock is taken. Other threads (the communication thread serving views, the
// sampler, the monitor bookkeeping of other VM threads) read them meanwhile.
// The identity maps of classes and methods gain entries under the class
// monitor and are read without it; the class and method records are changed
// under it and read by every recording thread; a monitor's record is made
// under the heap monitor and then changed by every thread that uses it.
//
// How it is published: a record is filled in completely first and then made
// reachable by one release store of the pointer or index that leads to it
// (a child link, a chain head, a map slot, a list's next link); a reader
// loads that pointer with acquire and may then read the fields that were
// written before it. A field that keeps changing after publication (a
// node's time and count, a flag, a start time, a counter) is read and
// written as a relaxed atomic: the reader gets some recent value, never a
// torn one; only its owner (or the lock holder) writes it. A record that
// several threads change at once without a lock (a monitor's totals) takes
// atomic read-modify-writes instead. Nothing relies on the hardware's store
// order; these helpers say the order to the compiler and to ThreadSanitizer.
// On x86-64 each load and store below is a plain move, so the recording
// path pays no fence for them.
//
// Who frees it: a record reachable by another thread is unlinked first and
// freed only where its readers cannot reach it any more: under the lock they
// take (the thread monitor for the views of call trees and thread records),
// or after they have stopped (the session's end). Class and method records
// live as long as their registry (an unloaded class's record is only
// marked); the method identity map maps an
// unloaded method to null instead of removing it (PointerHashMap.h says what
// a removal costs a reader without the lock). A reader that keeps a pointer
// across a release of the lock must not dereference it again.
//
// The helpers work on plain members, so that records keep their layout
// (call-tree nodes are pooled and poisoned by field offsets, and records are
// copied field by field into snapshot streams).

namespace publication {

// The reading side of a release store: the fields written before it are
// visible after this load.
template <class T>
inline T loadAcquire(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

// Publishes `value` (and everything written before this call) to a reader
// that loads the field with loadAcquire.
template <class T>
inline void storeRelease(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

// A field that another thread reads while its owner changes it: a whole
// value, no order.
template <class T>
inline T loadRelaxed(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <class T>
inline void storeRelaxed(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// Adds to a field that only its owner writes but others read: a relaxed
// load and store, not a read-modify-write (no locked instruction).
template <class T, class U>
inline void addRelaxed(T& field, U amount) {
  storeRelaxed(field, static_cast<T>(loadRelaxed(field) + amount));
}

// A member read by other threads without the lock, with the syntax of the
// plain member it replaces: Field<T, LOAD, STORE> loads and stores with the
// given orders. Same size and alignment as T. (std::atomic's operators would
// be sequentially consistent, a locked exchange on every store of the
// recording path.) Compound assignments are a load and a store, not one
// atomic step: one thread writes at a time (the owner, or the lock holder).
template <class T, int LOAD, int STORE>
class Field {
  static_assert(__atomic_always_lock_free(sizeof(T), 0), "a field is one machine word or less");

 public:
  Field() = default;
  Field(T initial) : value(initial) {}  // NOLINT: stands in for a plain T
  Field(const Field& other) : value(other.load()) {}
  Field& operator=(const Field& other) {
    store(other.load());
    return *this;
  }
  Field& operator=(T v) {
    store(v);
    return *this;
  }
  operator T() const { return load(); }  // NOLINT: stands in for a plain T
  T operator->() const { return load(); }
  template <class U>
  Field& operator+=(U amount) {
    store(static_cast<T>(load() + amount));
    return *this;
  }
  template <class U>
  Field& operator-=(U amount) {
    store(static_cast<T>(load() - amount));
    return *this;
  }
  Field& operator++() { return *this += 1; }
  Field& operator--() { return *this -= 1; }
  T load() const { return __atomic_load_n(&value, LOAD); }
  void store(T v) { __atomic_store_n(&value, v, STORE); }

 private:
  T value;
};

static_assert(sizeof(Field<long long, __ATOMIC_RELAXED, __ATOMIC_RELAXED>) == sizeof(long long) &&
                  alignof(Field<long long, __ATOMIC_RELAXED, __ATOMIC_RELAXED>) == alignof(long long),
              "a field keeps the layout of the member it replaces");

// A value that its owner keeps changing while others read it (a time, a
// count, a flag): no order, only whole values.
template <class T>
using Relaxed = Field<T, __ATOMIC_RELAXED, __ATOMIC_RELAXED>;

// A pointer or index that makes a record reachable: stored with release
// once the record is whole, loaded with acquire.
template <class T>
using Published = Field<T, __ATOMIC_ACQUIRE, __ATOMIC_RELEASE>;

}  // namespace publication

#endif
