# Compiler warnings, sanitizers and fuzzing instrumentation for every target.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Line tables are enough for backtraces and profiles: full debug info takes a third of the
# build's time and memory (a Debug build keeps it).
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 takes the frames of Boost.Asio's coroutines, allocated and freed by the frame's own
  # operators, for mismatched pairs; the address sanitizer build checks the real pairs.
  add_compile_options(-Wno-mismatched-new-delete)
endif()

# Source paths in __FILE__ (log lines, error texts) are repository paths such as
# "src/server/server.cpp": the checkout's folder is cut, also when ccache has turned it into a
# path relative to the build folder.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
file(RELATIVE_PATH source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" source_from_build "${source_from_build}")
if(source_from_build)
  add_compile_options(-fmacro-prefix-map=${source_from_build}/=)
endif()

if(NOT VANTOR_SANITIZE STREQUAL "")
  # Sanitizer builds trade optimisation for build time and memory (-Og compiles the coroutine-heavy
  # files in two thirds of the time -O1 takes).
  add_compile_options(-Og -g1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # At -Og with the instrumentation GCC takes members of std::function, std::regex states and
    # variants for possibly uninitialised where the optimised build proves them set; the
    # optimised build keeps the warning.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

if(VANTOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VANTOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The sanitizer does not model the fences of Boost.Asio's handler blocks; the handlers
    # change threads under the scheduler's mutex, which it does see.
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=thread)
elseif(NOT VANTOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTOR_SANITIZE must be empty, address or thread")
endif()

if(VANTOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VANTOR_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Only part of UBSan: clang 14 cannot compile coroutines with coverage and the whole of it
  # ("Cannot represent a difference across sections"), but it can with these checks, which
  # catch what a parser or a window computation gets wrong (a sum past 32 bits, a shift, an
  # index). The address sanitizer build of the test suite keeps the whole of UBSan.
  set(vantor_fuzz_ubsan signed-integer-overflow,shift,integer-divide-by-zero,bounds,null,return,unreachable,bool,enum)
  add_compile_options(-fsanitize=fuzzer-no-link,address,${vantor_fuzz_ubsan} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,${vantor_fuzz_ubsan})
endif()

# Relative relocations packed into bitmaps (DT_RELR, glibc 2.36 and later) instead of 24 bytes
# each: the loader reads these tables at start-up and their pages stay resident in every process
# (libvantor's table shrinks by about 230 KiB, libApp's by 50).
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" VANTOR_LINKER_PACKS_RELOCS)
if(VANTOR_LINKER_PACKS_RELOCS)
  add_link_options(-Wl,-z,pack-relative-relocs)
endif()
