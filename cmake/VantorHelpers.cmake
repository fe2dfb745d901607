# Helpers shared by every CMakeLists of the tree.
#
# Source layout rule: in a component folder every *.cpp under src/ belongs to the library,
# except *_test.cpp (a test, beside the code it tests). Each test file names its CTest
# label on a line of its own:   // test-label: wire
# so that `ctest -L wire` runs one area alone.

# vantor_component_sources(<out-var> <dir>): the library sources under <dir>.
function(vantor_component_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.cc)
  list(FILTER all EXCLUDE REGEX "_test\\.cpp$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# vantor_add_tests(DIR <dir> LIBS <libs...>): one test executable per *_test.cpp under <dir>.
function(vantor_add_tests)
  if(NOT VANTOR_BUILD_TESTS OR VANTOR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "DIR" "LIBS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp)
  foreach(file ${tests})
    file(STRINGS ${file} label_line REGEX "^// test-label: [a-z_]+" LIMIT_COUNT 1)
    if(NOT label_line)
      message(FATAL_ERROR "${file}: missing '// test-label: <area>' line")
    endif()
    string(REGEX REPLACE "^// test-label: ([a-z_]+).*" "\\1" label "${label_line}")
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${file})
    string(REGEX REPLACE "\\.cpp$" "" name "${rel}")
    string(REGEX REPLACE "[/.]" "_" name "${name}")
    add_executable(${name} ${file})
    target_link_libraries(${name} PRIVATE ${T_LIBS} vantor_testkit GTest::gmock_main)
    gtest_discover_tests(${name}
      PROPERTIES LABELS ${label}
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
  endforeach()
endfunction()

# vantor_add_component(<name> DIR <dir> [PROTOS <files...>] LIBS <libs...>): a library from the
# sources under <dir> and the given .proto files (an interface library while it has neither),
# plus its tests.
# Every header is included by its path from the repository root, e.g.
#   #include "libs/zqh_common/src/config/config.h"
function(vantor_add_component name)
  cmake_parse_arguments(C "" "DIR" "LIBS;PROTOS" ${ARGN})
  vantor_component_sources(sources ${C_DIR})
  if(sources OR C_PROTOS)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${C_LIBS} vantor_includes)
    foreach(proto ${C_PROTOS})
      vantor_protobuf(${name} ${proto})
    endforeach()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${C_LIBS} vantor_includes)
  endif()
  vantor_add_tests(DIR ${C_DIR} LIBS ${name})
endfunction()

# vantor_protobuf(<target> <proto>): compiles <proto> into <target>; the generated header is
# included as "proto/<stem>.pb.h".
function(vantor_protobuf target proto)
  get_filename_component(stem ${proto} NAME_WE)
  get_filename_component(proto_abs ${proto} ABSOLUTE)
  get_filename_component(proto_dir ${proto_abs} DIRECTORY)
  set(out ${CMAKE_BINARY_DIR}/gen/proto)
  add_custom_command(
    OUTPUT ${out}/${stem}.pb.cc ${out}/${stem}.pb.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND protobuf::protoc --cpp_out=${out} -I ${proto_dir} ${proto_abs}
    DEPENDS ${proto_abs} protobuf::protoc
    COMMENT "protoc ${stem}.proto")
  target_sources(${target} PRIVATE ${out}/${stem}.pb.cc ${out}/${stem}.pb.h)
  set_source_files_properties(${out}/${stem}.pb.cc PROPERTIES COMPILE_OPTIONS "-Wno-unused-parameter")
endfunction()

add_library(vantor_includes INTERFACE)
target_include_directories(vantor_includes INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
target_link_libraries(vantor_includes INTERFACE Threads::Threads)

# vantor_add_executables(DIR <dir> LIBS <libs...>): one program per *.cpp directly in <dir>
# (benchmarks, fuzz targets).
function(vantor_add_executables)
  cmake_parse_arguments(E "" "DIR;PREFIX" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${E_DIR}/*.cpp)
  foreach(file ${files})
    get_filename_component(stem ${file} NAME_WE)
    add_executable(${E_PREFIX}${stem} ${file})
    target_link_libraries(${E_PREFIX}${stem} PRIVATE ${E_LIBS})
  endforeach()
endfunction()
