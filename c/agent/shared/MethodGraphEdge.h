#ifndef KELMORANT_SHARED_METHODGRAPHEDGE_H
#define KELMORANT_SHARED_METHODGRAPHEDGE_H

class DataWriter;
class MethodDesc;

// One caller-to-callee edge of the method graph with its summed time and
// calls; key and value at once in the view's HashMap.
class MethodGraphEdge {
 public:
  MethodGraphEdge() {}  // sets nothing
  MethodGraphEdge(MethodDesc* from, MethodDesc* to) : from(from), to(to), time(0), calls(0) {}

  void setMethodDescs(MethodDesc* caller, MethodDesc* callee) {
    from = caller;
    to = callee;
  }
  void addCalls(unsigned int count, long long duration) {
    calls += count;
    time += duration;
  }

  // u1 1, caller ID (0 for calls from the root), callee ID, time, calls.
  void write(DataWriter* out) const;

  // The low 32 bits of (address of from + 29 x address of to).
  unsigned int hashCode() const;
  bool equals(const MethodGraphEdge* other) const { return from == other->from && to == other->to; }

  MethodDesc* getFrom() const { return from; }
  MethodDesc* getTo() const { return to; }
  long long getTime() const { return time; }
  unsigned int getCalls() const { return calls; }

 private:
  MethodDesc* from;
  MethodDesc* to;
  long long time;
  unsigned int calls;
};

#endif
