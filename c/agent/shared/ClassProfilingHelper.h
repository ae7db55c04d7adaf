#ifndef KELMORANT_SHARED_CLASSPROFILINGHELPER_H
#define KELMORANT_SHARED_CLASSPROFILINGHELPER_H

// The filter decisions over class names. Nothing here locks; callers pass
// the lists of the moment.
class ClassProfilingHelper {
 public:
  // Whether a class is filtered by a list of filters, each a prefix (or, with
  // glob, a whole-name pattern) and an exception when it starts with "-"; the
  // last matching filter decides, and a first exception makes "filtered" the
  // default. An inclusive list names what stays unfiltered. With a package
  // separator, names without a package and proxy classes are never filtered;
  // without glob, java.awt.event.InvocationEvent never is. A null list
  // filters nothing, an empty one everything when inclusive. The name must
  // not be null.
  static bool isFilteredClassName(const char* className, char** filters, int count,
                                  char packageSeparator, bool inclusive, bool glob);
  // Without glob: the name starts with the pattern. With glob: the whole name
  // matches, "?" standing for one character and "*" for any sequence.
  static bool matches(const char* pattern, const char* name, bool glob);
  // Names of generated proxy classes.
  static bool isProxyName(const char* name);
};

#endif
