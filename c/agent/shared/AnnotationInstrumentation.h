#ifndef KELMORANT_SHARED_ANNOTATIONINSTRUMENTATION_H
#define KELMORANT_SHARED_ANNOTATIONINSTRUMENTATION_H

// The table of methods that probes, triggers and exceptional methods hook,
// keyed by method name and signature (optionally with a class).
class AnnotationInstrumentation {
 public:
  class AnnotationMethod;          // shared/AnnotationMethod.h
  class AnnotationMethodAndClass;  // shared/AnnotationMethodAndClass.h
};

#endif
