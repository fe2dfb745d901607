# Compiler warnings, sanitizers and fuzzing instrumentation for every target.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(NOT VANTOR_SANITIZE STREQUAL "")
  # Sanitizer builds trade optimisation and full debug info for build time and memory;
  # line tables are enough for their reports.
  add_compile_options(-O1 -g1)
endif()

if(VANTOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VANTOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VANTOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTOR_SANITIZE must be empty, address or thread")
endif()

if(VANTOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VANTOR_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # No UBSan here: clang 14 cannot compile coroutines with both coverage and UBSan
  # instrumentation ("Cannot represent a difference across sections"). The address
  # sanitizer build of the test suite keeps UBSan.
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()
