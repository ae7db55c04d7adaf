# Third-party dependencies: zlib, expat, GoogleTest, Google Benchmark and JDK 17.
find_package(ZLIB REQUIRED)
find_package(EXPAT REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)

# The JDK the agent is built and tested against. Debian installs it under
# /usr/lib/jvm/java-17-openjdk-<arch>; other JDKs on the machine are ignored.
if(NOT KELMORANT_JDK_HOME)
  file(GLOB _jdk_candidates LIST_DIRECTORIES true /usr/lib/jvm/java-17-openjdk-*)
  list(SORT _jdk_candidates)
  list(GET _jdk_candidates 0 _jdk_home)
  set(KELMORANT_JDK_HOME "${_jdk_home}" CACHE PATH "JDK 17 home directory")
endif()
if(NOT EXISTS "${KELMORANT_JDK_HOME}/include/jni.h")
  message(FATAL_ERROR "JDK 17 not found (KELMORANT_JDK_HOME=${KELMORANT_JDK_HOME})")
endif()
# The compiler's VM keeps no performance data in /tmp.
set(KELMORANT_JAVAC "${KELMORANT_JDK_HOME}/bin/javac" -J-XX:-UsePerfData)
set(KELMORANT_JAVA "${KELMORANT_JDK_HOME}/bin/java")
set(KELMORANT_JIMAGE "${KELMORANT_JDK_HOME}/bin/jimage")
set(KELMORANT_JAVAP "${KELMORANT_JDK_HOME}/bin/javap")
set(KELMORANT_LIBJVM "${KELMORANT_JDK_HOME}/lib/server/libjvm.so")

# JNI headers only: the agent itself never links the VM.
add_library(kelmorant_jni_headers INTERFACE)
target_include_directories(kelmorant_jni_headers SYSTEM INTERFACE
  "${KELMORANT_JDK_HOME}/include" "${KELMORANT_JDK_HOME}/include/linux")

# The real VM, for test hosts that create one with JNI_CreateJavaVM.
add_library(kelmorant_jvm SHARED IMPORTED GLOBAL)
set_target_properties(kelmorant_jvm PROPERTIES IMPORTED_LOCATION "${KELMORANT_LIBJVM}")
target_link_libraries(kelmorant_jvm INTERFACE kelmorant_jni_headers)
