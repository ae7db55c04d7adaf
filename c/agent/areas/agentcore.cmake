# Agent core: the session object with its internal monitors, the agent option
# string, the session configuration and its XML reader, and the agent's
# process-wide switches.
kelmorant_area(kelmorant_agentcore
  SOURCES
    shared/AgentOptions.cpp
    shared/AgentSwitches.cpp
    shared/AnnotationMethod.cpp
    shared/AnnotationMethodAndClass.cpp
    shared/ConfigFileState.cpp
    shared/FilterConfig.cpp
    shared/LiveProfiling.cpp
    shared/LiveProfilingSession.cpp
    shared/ProfilingSession.cpp
    shared/SessionConfig.cpp
    shared/SessionConfigHelper.cpp
    shared/TempFile.cpp
  DEPS kelmorant_foundation EXPAT::EXPAT kelmorant_jni_headers)
# The agent runs inside the VM's process and uses neither exceptions nor
# run-time type information.
target_compile_options(kelmorant_agentcore PRIVATE -fno-exceptions -fno-rtti)
