#ifndef KELMORANT_SHARED_CLASSACCEPTINGSTATS_H
#define KELMORANT_SHARED_CLASSACCEPTINGSTATS_H

class ClassData;
class DataWriter;

// Something that counts per class and sends its counts.
class ClassAcceptingStats {
 public:
  virtual void add(ClassData* classData, int count) = 0;
  virtual void write(DataWriter* writer) = 0;
  virtual ~ClassAcceptingStats() {}
};

#endif
