# Foundation: containers, pools, the root object and pooled string, checksum,
# clock, log and the byte streams that every other area uses.
kelmorant_area(kelmorant_foundation
  SOURCES
    shared/BlobResource.cpp
    shared/Counter.cpp
    shared/KelmorantAssert.cpp
    shared/MessageUtil.cpp
    shared/Object.cpp
    shared/String.cpp
    shared/StringUtil.cpp
  DEPS ZLIB::ZLIB kelmorant_jni_headers)
# The agent runs inside the VM's process and throws nothing.
target_compile_options(kelmorant_foundation PRIVATE -fno-exceptions)
