# Helpers shared by every CMakeLists of the tree.
#
# Source layout rule: in a component folder every *.cpp under src/ belongs to the library,
# except *_test.cpp (a test, beside the code it tests). Each test file names its CTest
# label on a line of its own:   // test-label: wire
# so that `ctest -L wire` runs one area alone. More labels may follow the area, separated by
# spaces: `tsan` marks the files whose point is concurrency, which CI also runs under the
# thread sanitizer. The target `tests_label_<label>` builds the test programs of one label.
# A test file whose cases use a service that the whole machine shares names it on a line of
# its own:   // test-resource: pulseaudio
# and CTest runs no two such files' cases at once.

# vantor_component_sources(<out-var> <dir> [<excluded-dir>...]): the library sources under <dir>,
# leaving out the folders given after it (a nested component of its own).
function(vantor_component_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.cc)
  list(FILTER all EXCLUDE REGEX "_test\\.cpp$")
  foreach(excluded ${ARGN})
    list(FILTER all EXCLUDE REGEX "^${excluded}/")
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# vantor_add_tests(DIR <dir> LIBS <libs...>): one test executable per *_test.cpp under <dir>.
function(vantor_add_tests)
  if(NOT VANTOR_BUILD_TESTS OR VANTOR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "DIR" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp)
  foreach(excluded ${T_EXCLUDE})
    list(FILTER tests EXCLUDE REGEX "^${excluded}/")
  endforeach()
  foreach(file ${tests})
    file(STRINGS ${file} label_line REGEX "^// test-label: [a-z_]+( [a-z_]+)*$" LIMIT_COUNT 1)
    if(NOT label_line)
      message(FATAL_ERROR "${file}: missing '// test-label: <area> [<label>...]' line")
    endif()
    string(REGEX REPLACE "^// test-label: " "" labels "${label_line}")
    string(REPLACE " " ";" labels "${labels}")
    file(STRINGS ${file} resource_line REGEX "^// test-resource: [a-z_]+" LIMIT_COUNT 1)
    set(resource_lock)
    if(resource_line)
      string(REGEX REPLACE "^// test-resource: ([a-z_]+).*" "\\1" resource "${resource_line}")
      set(resource_lock " RESOURCE_LOCK ${resource}")
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${file})
    string(REGEX REPLACE "\\.cpp$" "" name "${rel}")
    string(REGEX REPLACE "[/.]" "_" name "${name}")
    add_executable(${name} ${file})
    target_link_libraries(${name} PRIVATE ${T_LIBS} vantor_testkit vantor_test_main)
    # The tests are listed when ctest starts; a second script, run after the listing, labels
    # them (a list cannot pass through the PROPERTIES of the discovery).
    gtest_discover_tests(${name}
      TEST_LIST ${name}_tests
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_script}
         "if(${name}_tests)\n  set_tests_properties(\${${name}_tests} PROPERTIES LABELS \"${labels}\"${resource_lock})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
    foreach(label ${labels})
      set_property(GLOBAL APPEND PROPERTY VANTOR_TESTS_OF_${label} ${name})
      set_property(GLOBAL APPEND PROPERTY VANTOR_TEST_LABELS ${label})
    endforeach()
  endforeach()
endfunction()

# vantor_add_label_targets(): one target `tests_label_<label>` per test label, building the test
# programs that carry it. Called once every test is added.
function(vantor_add_label_targets)
  get_property(labels GLOBAL PROPERTY VANTOR_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label ${labels})
    get_property(programs GLOBAL PROPERTY VANTOR_TESTS_OF_${label})
    add_custom_target(tests_label_${label} DEPENDS ${programs})
  endforeach()
endfunction()

# vantor_add_component(<name> DIR <dir> [PROTOS <files...>] [EXCLUDE <dirs...>] LIBS <libs...>):
# a library from the sources under <dir> (without the EXCLUDE folders) and the given .proto
# files (an interface library while it has neither), plus its tests.
# Every header is included by its path from the repository root, e.g.
#   #include "libs/zqh_common/src/config/config.h"
function(vantor_add_component name)
  cmake_parse_arguments(C "" "DIR" "LIBS;PROTOS;EXCLUDE" ${ARGN})
  vantor_component_sources(sources ${C_DIR} ${C_EXCLUDE})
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
  vantor_add_tests(DIR ${C_DIR} LIBS ${name} EXCLUDE ${C_EXCLUDE})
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

# vantor_add_executables(DIR <dir> LIBS <libs...> [EXCLUDE <stems...>]): one program per *.cpp
# directly in <dir> (benchmarks, fuzz targets), but for the EXCLUDE ones, which the caller builds.
function(vantor_add_executables)
  cmake_parse_arguments(E "" "DIR;PREFIX" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${E_DIR}/*.cpp)
  foreach(file ${files})
    get_filename_component(stem ${file} NAME_WE)
    if(stem IN_LIST E_EXCLUDE)
      continue()
    endif()
    add_executable(${E_PREFIX}${stem} ${file})
    target_link_libraries(${E_PREFIX}${stem} PRIVATE ${E_LIBS})
  endforeach()
endfunction()
