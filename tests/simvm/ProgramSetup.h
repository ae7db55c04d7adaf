// What a host sets up in the Java half before a program runs: the probe
// methods registered through Agent.registerAnnotationMethods and the
// stand-ins' answers.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace simvm {

// One probe line "class|- name descriptor id flags type" ("-": any class).
struct ProbeLine {
  std::string className;  // empty for any class
  std::string name;
  std::string descriptor;
  int id = 0;
  int flags = 0;
  int type = 0;
};

// The probe lines of a file (blank lines and lines starting with '#' are
// skipped); false with the line in error when one has another shape.
bool readProbeFile(const std::string& path, std::vector<ProbeLine>* lines, std::string* error);

// Registers each line through Agent.registerAnnotationMethods; false when the
// call threw.
bool registerProbes(JNIEnv* env, const std::vector<ProbeLine>& lines);

// "KEY=VALUE" into the stand-ins' Answers: "true" and "false" as booleans,
// whole numbers as longs, anything else as a string; false for a text
// without '=' or a failed call.
bool setAnswer(JNIEnv* env, const std::string& assignment);

}  // namespace simvm
