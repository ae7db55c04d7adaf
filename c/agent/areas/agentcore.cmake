# Agent core: the library's entry points and start-up, the session object
# with its internal monitors, the agent option string, the session
# configuration and its XML reader, VM event dispatch, the communication and
# sampler threads, the front-end channel with its command tables and session
# commands, the Java-half services and the agent's process-wide switches;
# snapshot files (writer, reader, the loaded snapshot's session), the agent
# core's natives and the transfer of Java primitive values.
kelmorant_area(kelmorant_agentcore
  SOURCES
    shared/AgentOptions.cpp
    shared/AgentCoreNatives.cpp
    shared/AgentSwitches.cpp
    shared/AnnotationMethod.cpp
    shared/AnnotationMethodAndClass.cpp
    shared/Communicator.cpp
    shared/ConfigFileState.cpp
    shared/DataWriterHelper.cpp
    shared/EventHandler.cpp
    shared/FilterConfig.cpp
    shared/InflatedFileDataReader.cpp
    shared/JniUtil.cpp
    shared/LiveCommunicator.cpp
    shared/LiveCommunicatorHelper.cpp
    shared/LiveProfiling.cpp
    shared/LiveProfilingJava.cpp
    shared/LiveProfilingThreads.cpp
    shared/LiveProfilingSession.cpp
    shared/LiveProfilingSessionCommands.cpp
    shared/LiveProfilingSessionEvents.cpp
    shared/LiveProfilingSessionSnapshots.cpp
    shared/LiveProfilingSessionStartup.cpp
    shared/LiveProfilingSessionThreads.cpp
    shared/LiveSamplerHelper.cpp
    shared/OfflineCommunicator.cpp
    shared/ProfilingSession.cpp
    shared/ProfilingSessionHelper.cpp
    shared/ProfilingSessionSnapshotReader.cpp
    shared/ProfilingSessionSnapshotWriter.cpp
    shared/SessionConfig.cpp
    shared/SessionConfigHelper.cpp
    shared/SnapshotCommunicator.cpp
    shared/SnapshotProfilingSession.cpp
    shared/SocketCommunicator.cpp
    shared/TempFile.cpp
    shared/TempFileCopy.cpp
    shared/WriterHandles.cpp
    shared/kelmorant.cpp
  DEPS kelmorant_foundation EXPAT::EXPAT kelmorant_jni_headers)
# The agent runs inside the VM's process and uses neither exceptions nor
# run-time type information.
target_compile_options(kelmorant_agentcore PRIVATE -fno-exceptions -fno-rtti)
