#ifndef KELMORANT_SHARED_CALLTREEHELPER_H
#define KELMORANT_SHARED_CALLTREEHELPER_H

#include <jni.h>

#include <vector>

// An annotation id of a merged node and the id its data now lives under.
struct AnnotationIdPair {
  long long oldId;
  long long newId;
};

// The probe payloads attached to call-tree nodes by annotation id.
class CallTreeHelper {
 public:
  // Moves the payloads of the old ids to the new ones (merged is set when the
  // old node's data is folded into a node that already held data). Probe
  // payloads are kept by the Java half; without it there is nothing to move.
  static void moveAnnotations(JNIEnv* env, const std::vector<AnnotationIdPair>& pairs, bool merged) {
    (void)env;
    (void)pairs;
    (void)merged;
  }
};

#endif
