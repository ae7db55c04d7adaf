# Helpers for test targets.
include(GoogleTest)

# Environment for every test that runs a real JVM in-process or as a child.
# The VM uses SIGSEGV for its own purposes and keeps memory alive on purpose,
# so the sanitizers must leave those signals alone and skip the leak report.
# A ThreadSanitizer report ends the test at once with status 66; its
# suppressions (tests/tsan.supp) name only the JDK's own libraries.
set(KELMORANT_TEST_ENV
  "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:detect_odr_violation=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
  "JAVA_HOME=${KELMORANT_JDK_HOME}")

# kelmorant_gtest(<name> SOURCES <files...> [LIBS <targets...>] [ENV <vars...>]
#                 [LABELS <labels...>] [DISCOVER] [NO_RTTI] [TIMEOUT <seconds>])
# Builds a GoogleTest executable into build/bin and registers it with CTest,
# either as one test or, with DISCOVER, one CTest test per test case. NO_RTTI
# builds it without run-time type information, as the agent's classes are,
# for test code that derives from them. LABELS become CTest labels; the
# executables of tests labelled `threads` (where the agent's threads meet,
# run again under ThreadSanitizer) are also built by the target
# kelmorant_threads_tests.
function(kelmorant_gtest name)
  cmake_parse_arguments(T "DISCOVER;NO_RTTI" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kelmorant_test_main GTest::gtest GTest::gmock Threads::Threads)
  if(T_NO_RTTI)
    target_compile_options(${name} PRIVATE -fno-rtti)
  endif()
  set(_env ${KELMORANT_TEST_ENV} ${T_ENV})
  if(T_DISCOVER)
    # Test names are gtest's own (a table's rows named by its name generator);
    # printed parameter values would put the bytes of pointers into them.
    # The discovery code expands the property list three times before it
    # writes each test's properties, so the variables' separators carry that
    # many levels of escaping to stay one ENVIRONMENT value (unescaped, the
    # variables after the first were read as property names).
    string(REPLACE ";" [[\\\\\\\;]] _env_escaped "${_env}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
      PROPERTIES ENVIRONMENT "${_env_escaped}" TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  endif()
  if("threads" IN_LIST T_LABELS)
    kelmorant_threads_test_target()
    add_dependencies(kelmorant_threads_tests ${name})
  endif()
endfunction()

# The target that builds every executable of the tests labelled `threads`.
function(kelmorant_threads_test_target)
  if(NOT TARGET kelmorant_threads_tests)
    add_custom_target(kelmorant_threads_tests)
  endif()
endfunction()

# kelmorant_agent_vm_test(<name> SOURCES <files...> [LIBS <targets...>])
# A test of the built library loaded into the simulated VM of the test process
# (tests/agentcore: AgentInVm, AgentInVmTest). The agent keeps process-wide
# state, so every case runs in a process of its own. The agent's threads meet
# the VM's there, so these tests carry the label `threads`.
function(kelmorant_agent_vm_test name)
  cmake_parse_arguments(V "" "" "SOURCES;LIBS" ${ARGN})
  kelmorant_gtest(${name} SOURCES ${V_SOURCES} LIBS agentcore_vm_support ${V_LIBS} DISCOVER TIMEOUT 180
                  LABELS threads)
endfunction()

# Adds every subdirectory of the current source directory that has a CMakeLists.txt.
function(kelmorant_add_subdirectories)
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()
