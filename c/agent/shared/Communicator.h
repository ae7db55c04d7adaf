#ifndef KELMORANT_SHARED_COMMUNICATOR_H
#define KELMORANT_SHARED_COMMUNICATOR_H

// The front-end channel of one connection. The session owns its communicator
// and deletes it through this virtual destructor.
class Communicator {
 public:
  virtual ~Communicator() {}
};

#endif
