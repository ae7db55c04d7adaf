# Class and method registry: class and method records, class events, the
# class and method descriptions with the snapshot class section, class and
# view filters, method policies, type codes and class statistics. The agent
# core calls into the registry and the registry into the core, so its sources
# belong to the core's library.
target_sources(kelmorant_agentcore PRIVATE
  ${KELMORANT_AGENT_DIR}/shared/AnnotationInstrumentation.cpp
  ${KELMORANT_AGENT_DIR}/shared/AnnotationRegistration.cpp
  ${KELMORANT_AGENT_DIR}/shared/ClassData.cpp
  ${KELMORANT_AGENT_DIR}/shared/ClassProfilingHelper.cpp
  ${KELMORANT_AGENT_DIR}/shared/ClassProfilingSession.cpp
  ${KELMORANT_AGENT_DIR}/shared/ClassStats.cpp
  ${KELMORANT_AGENT_DIR}/shared/Field.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveClassProfilingHelper.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveClassProfilingSession.cpp
  ${KELMORANT_AGENT_DIR}/shared/MethodDesc.cpp
  ${KELMORANT_AGENT_DIR}/shared/MethodPolicy.cpp
  ${KELMORANT_AGENT_DIR}/shared/MethodStats.cpp
  ${KELMORANT_AGENT_DIR}/shared/NativeLibraryState.cpp
  ${KELMORANT_AGENT_DIR}/shared/StringCopy.cpp
  ${KELMORANT_AGENT_DIR}/shared/TypeUtil.cpp)
