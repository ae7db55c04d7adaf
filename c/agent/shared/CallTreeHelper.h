#ifndef KELMORANT_SHARED_CALLTREEHELPER_H
#define KELMORANT_SHARED_CALLTREEHELPER_H

#include <jni.h>

#include <vector>

// An annotation id of a merged node and the id its data now lives under.
struct AnnotationIdPair {
  long long oldId;
  long long newId;
};

class DataWriter;

// The probe payloads attached to call-tree nodes by annotation id.
class CallTreeHelper {
 public:
  // Copies into the stream the bytes that the Java half's probe handler
  // (AnnotationHandler.getBytes, with the writer's collector object) makes of
  // the payloads of these ids; true when it wrote some. Nothing is written
  // without the writer's JNI environment, or when the call fails.
  static bool writeAnnotations(DataWriter* writer, const std::vector<long long>& ids);
  // Moves the payloads of the old ids to the new ones (merged is set when the
  // old node's data is folded into a node that already held data), through
  // the Java half's AnnotationHandler.moveAnnotations. Callers hold no
  // internal monitor: the Java side may take its own locks. Nothing without
  // pairs or an environment, or when the arrays cannot be made.
  static void moveAnnotations(JNIEnv* env, const std::vector<AnnotationIdPair>& pairs, bool merged);
};

#endif
