#ifndef KELMORANT_SHARED_METHODPOLICY_H
#define KELMORANT_SHARED_METHODPOLICY_H

#include <jni.h>

#include "shared/Publication.h"

class MethodDesc;

// The thresholds above which an invocation of a probe, annotation, class or
// package counts as slow, very slow or stalled, as the Java half's recorder
// decides them (start-up without the VM profiling interface). Owned by its
// method record and updated in place; the CPU recording reads the values and
// keeps the invocation statistics without a lock, so every field is a
// relaxed atomic (shared/Publication.h): a reader may see an update half
// done, never a torn value.
class MethodPolicy {
 public:
  publication::Relaxed<int> id = 0;
  publication::Relaxed<bool> slowRelative = false;
  publication::Relaxed<int> slowValue = 0;
  publication::Relaxed<bool> verySlowRelative = false;
  publication::Relaxed<int> verySlowValue = 0;
  publication::Relaxed<bool> stalledRelative = false;
  publication::Relaxed<int> stalledValue = 0;
  // Kept by the CPU recording; an update of the thresholds leaves them.
  publication::Relaxed<long long> invocationCount = 0;
  publication::Relaxed<long long> runningAverage = 0;

  // A record has a policy when at least one threshold is 1 or more.
  bool isActive() const { return slowValue > 0 || verySlowValue > 0 || stalledValue > 0; }

  // Fetches the policy of a pseudo method record from the Java half (no
  // record for ordinary methods, none before the Java half announced its
  // policy method). Takes the class monitor.
  static void updatePolicy(MethodDesc* methodDesc, JNIEnv* env);
  // Whether the Java half has announced its policy method.
  static bool isPolicyMethodKnown();
};

#endif
