# Bytecode instrumentation: the class-load driver, the call-tree hooks with
# their catch-all handler, the probe hooks, the method-id registry and the registration
# natives. The class registry and the driver call each other, so these
# sources belong to the core's library, which takes the class-file library.
target_sources(kelmorant_agentcore PRIVATE
  ${KELMORANT_AGENT_DIR}/shared/AnnotationHooks.cpp
  ${KELMORANT_AGENT_DIR}/shared/Instrumenter.cpp
  ${KELMORANT_AGENT_DIR}/shared/InstrumenterNetIo.cpp
  ${KELMORANT_AGENT_DIR}/shared/InstrumenterReachable.cpp
  ${KELMORANT_AGENT_DIR}/shared/InstrumentationNatives.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveClassProfilingHelperDriver.cpp
  ${KELMORANT_AGENT_DIR}/shared/LiveClassProfilingHelperPool.cpp
  ${KELMORANT_AGENT_DIR}/shared/MethodIdTable.cpp)
target_link_libraries(kelmorant_agentcore PUBLIC kelmorant_classfile)
