// The one Java VM of a test process, with the Java stand-ins on its class path.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace standins {

// The class-path directory of the compiled stand-ins.
const char* classPath();

struct JvmOptions {
  std::vector<std::string> classPath;  // entries after the stand-ins
  std::vector<std::string> options;    // further VM options ("-Dname=value", "-Xint", ...)
  bool checkJni = true;                // -Xcheck:jni
  std::string agentLibrary;            // sets -Dkelmorant.library, so the stand-ins' natives bind to it
};

// The process's VM, created with the options on first use. A process can hold one
// VM only: later calls ignore their options. Returns null (with a test failure)
// when the VM cannot be created.
JavaVM* jvm(const JvmOptions& options = {});

// The calling thread's environment, attaching the thread as a daemon when needed.
JNIEnv* attach(const JvmOptions& options = {});

// Detaches the calling thread if attach() attached it.
void detach();

// Everything the VM printed through its output hook (including -Xcheck:jni
// warnings) since it started or since the last takeVmOutput(). The text is also
// passed on to standard error.
std::string vmOutput();
std::string takeVmOutput();
// Takes the output and expects no warning in it (a test failure shows the text).
void expectNoVmWarnings();

// Describes and clears a pending Java exception; returns true (with a test
// failure naming `what`) when there was one.
bool failOnException(JNIEnv* env, const char* what);

}  // namespace standins
