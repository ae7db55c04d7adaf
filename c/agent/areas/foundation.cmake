# Foundation: containers and their bucket memory, pools, the root object and pooled string, checksum,
# clock, log and the byte streams that every other area uses.
kelmorant_area(kelmorant_foundation
  SOURCES
    shared/BlobResource.cpp
    shared/BucketMemory.cpp
    shared/ByteArrayDataReader.cpp
    shared/CharVectorDataWriter.cpp
    shared/Counter.cpp
    shared/DataReader.cpp
    shared/DataWriter.cpp
    shared/FileDataReader.cpp
    shared/FileDataWriter.cpp
    shared/GzFileDataReader.cpp
    shared/GzFileDataWriter.cpp
    shared/JavaDataWriter.cpp
    shared/KelmorantAssert.cpp
    shared/MessageUtil.cpp
    shared/Object.cpp
    shared/SocketDataReader.cpp
    shared/SocketDataWriter.cpp
    shared/String.cpp
    shared/StringUtil.cpp
  DEPS ZLIB::ZLIB kelmorant_jni_headers)
# The agent runs inside the VM's process and throws nothing.
target_compile_options(kelmorant_foundation PRIVATE -fno-exceptions)
