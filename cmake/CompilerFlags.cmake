# Flags shared by every target of the project.
add_compile_options(-Wall -Wextra)
if(KELMORANT_WERROR)
  add_compile_options(-Werror)
endif()

if(KELMORANT_SANITIZE)
  # The agent is built without run-time type information, so the vptr check
  # (which needs the type information of agent classes) cannot apply.
  set(_san -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
           -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(${_san})
  add_compile_definitions(KELMORANT_SANITIZE=1)
endif()

if(KELMORANT_TSAN)
  if(KELMORANT_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  set(_tsan -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${_tsan})
  add_link_options(${_tsan})
  add_compile_definitions(KELMORANT_TSAN=1)
endif()
