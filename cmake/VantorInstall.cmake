# The install tree, laid out by `cmake --install <build> --prefix <dir>` (scripts/package.sh packs
# it; on a machine it lives in /opt/vantor):
#   <dir>/Vantor, <dir>/service    the programs the units start
#   <dir>/vantor-privacy-watchdog  started by the server beside its own executable
#   <dir>/app-id                   the application identifier the self-update checks
#   <dir>/lib/libvantor.so         the core, found through Vantor's RUNPATH $ORIGIN/lib
#   <dir>/lib/libvantor_whiteboard.so  the whiteboard overlay's drawing, loaded from beside the core
#   <dir>/lib/libApp.so            the UI library, when it is built
#   <dir>/lib/libvantor_ui.so      the UI module that Vantor loads to show a window (finds libApp.so
#                                  through its RUNPATH $ORIGIN)
#   <dir>/share/vantor/icon.png    the application image, the link handler entry's icon

# The identifier is read from the constants the programs use (kOrgName "." kAppName), so the file
# cannot differ from what `Vantor --update` compares it with.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/common/process.h org_line REGEX "kOrgName = \"[^\"]+\"")
file(STRINGS ${CMAKE_SOURCE_DIR}/libs/zqh_common/src/config/paths.h app_line REGEX "kAppName = \"[^\"]+\"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" org_name "${org_line}")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" app_name "${app_line}")
if(NOT org_name OR NOT app_name)
  message(FATAL_ERROR "cannot read kOrgName or kAppName for the install tree's app-id")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/gen/app-id "${org_name}.${app_name}\n")

set_target_properties(Vantor vantor_privacy_watchdog PROPERTIES INSTALL_RPATH "$ORIGIN/lib")
install(TARGETS Vantor service vantor_privacy_watchdog RUNTIME DESTINATION .)
install(TARGETS vantor vantor_whiteboard LIBRARY DESTINATION lib)
install(FILES ${CMAKE_BINARY_DIR}/gen/app-id DESTINATION .)

# The tray's compiled-in image as a file, so that both show the same picture.
add_executable(vantor_write_icon_file ${CMAKE_SOURCE_DIR}/src/tray/write_icon_file.cpp
                                      ${CMAKE_SOURCE_DIR}/src/tray/builtin_icon.cpp)
target_include_directories(vantor_write_icon_file PRIVATE ${CMAKE_SOURCE_DIR})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/gen/icon.png
                   COMMAND vantor_write_icon_file ${CMAKE_BINARY_DIR}/gen/icon.png
                   DEPENDS vantor_write_icon_file)
add_custom_target(vantor_icon_file ALL DEPENDS ${CMAKE_BINARY_DIR}/gen/icon.png)
install(FILES ${CMAKE_BINARY_DIR}/gen/icon.png DESTINATION share/vantor)
if(TARGET App)
  # A build that has not built the UI module yet still lays out a tree that runs.
  install(TARGETS App LIBRARY DESTINATION lib OPTIONAL)
endif()
if(TARGET vantor_ui)
  install(TARGETS vantor_ui LIBRARY DESTINATION lib OPTIONAL)
endif()

if(VANTOR_BUILD_TESTS AND NOT VANTOR_FUZZ)
  add_test(NAME Package.TreeLayoutAndVersion
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(Package.TreeLayoutAndVersion PROPERTIES LABELS platform SKIP_RETURN_CODE 77)
endif()
