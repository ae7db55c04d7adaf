// The real JDK VM under the simulation. A process can create only one, so it
// is made once, on first use, and lives until the process ends.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace simvm {

class RealJvm {
 public:
  struct Config {
    std::vector<std::string> classPath;
    bool checkJni = true;              // -Xcheck:jni
    std::vector<std::string> options;  // further VM options
    bool echoOutput = true;            // copy what the VM prints to stderr
  };

  // Creates the VM on the calling thread (which it attaches as "main") the
  // first time; later calls return the same VM and ignore the config. Null,
  // with the reason in error, when the VM cannot be created.
  static JavaVM* obtain(const Config& config, std::string* error);
  static JavaVM* vm();  // null before obtain succeeded

  // The JNI environment of the calling thread, null when it is not attached.
  static JNIEnv* currentEnv();

  // Everything the VM printed since start or the last clear, -Xcheck:jni
  // warnings included.
  static std::string output();
  static void clearOutput();
};

}  // namespace simvm
