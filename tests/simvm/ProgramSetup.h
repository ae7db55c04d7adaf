// What a host sets up in the Java half before a program runs: the probe
// methods registered through Agent.registerAnnotationMethods and the
// stand-ins' answers.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

#include "ProbeLines.h"

namespace simvm {

using probelines::ProbeLine;
using probelines::readProbeFile;

// Registers each line through Agent.registerAnnotationMethods; false when the
// call threw.
bool registerProbes(JNIEnv* env, const std::vector<ProbeLine>& lines);

// "KEY=VALUE" into the stand-ins' Answers: "true" and "false" as booleans,
// whole numbers as longs, anything else as a string; false for a text
// without '=' or a failed call.
bool setAnswer(JNIEnv* env, const std::string& assignment);

}  // namespace simvm
