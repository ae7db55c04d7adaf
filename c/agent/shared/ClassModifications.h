#ifndef KELMORANT_SHARED_CLASSMODIFICATIONS_H
#define KELMORANT_SHARED_CLASSMODIFICATIONS_H

#include <vector>

namespace dravencor {
class ClassFile;
}

// The class modifications the class-load driver asks for besides the
// call-tree hooks: sleep and park redirection, the main-class hooks, the
// component registration, the lock hooks and the class-loader hooks. They
// change nothing yet, so the driver reads no class body for them.
class ClassModifications {
 public:
  // The constant-pool indices of the Methodrefs of Thread.sleep(J)V, of any
  // other sleep(J)V and of Unsafe.park(ZJ)V.
  static void findSleepRefs(dravencor::ClassFile* cf, std::vector<int>& threadSleep, std::vector<int>& otherSleep,
                            std::vector<int>& park) {
    (void)cf;
    threadSleep.clear();
    otherSleep.clear();
    park.clear();
  }
  // Each answers whether it changed the class.
  static bool mainClassModifications(const char* mainClassName, dravencor::ClassFile* cf) {
    (void)mainClassName;
    (void)cf;
    return false;
  }
  static bool addRegisterClassHook(const char* className, dravencor::ClassFile* cf) {
    (void)className;
    (void)cf;
    return false;
  }
  static bool addRegisterClassHookToClinit(const char* className, dravencor::ClassFile* cf) {
    (void)className;
    (void)cf;
    return false;
  }
  static bool instrumentLocking(const char* className, dravencor::ClassFile* cf) {
    (void)className;
    (void)cf;
    return false;
  }
  static bool instrumentLoadClass(dravencor::ClassFile* cf) {
    (void)cf;
    return false;
  }
};

#endif
