# Windows tests: gtest programs cross-built with mingw-w64 and run under Wine
# (label windows). Included only by the Windows build.

# GoogleTest from Debian's source copy, built with the cross compiler.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# corvane_core is an archive: a test links only the modules it uses, not the app
# modules that need the window host.

# Resources linked into a program: the application's script, or a fixture.
function(corvane_add_resources target script)
  target_sources(${target} PRIVATE ${script})
  foreach(dir ${ARGN})
    # windres looks for the files a script names in its include folders.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:-I${dir}>)
  endforeach()
endfunction()

set(_windows_tests ${CMAKE_CURRENT_LIST_DIR})

# The app stand-in and universal child: GUI subsystem with the app's resources.
add_executable(probe WIN32 ${_windows_tests}/probe/probe.cpp)
target_link_options(probe PRIVATE -municode)
target_link_libraries(probe PRIVATE corvane_host_headless corvane_core)
corvane_link_embedded(probe)
corvane_add_resources(probe ${CORVANE_RESOURCE_SCRIPT} ${CORVANE_RESOURCE_INCLUDES})

# Icon fixtures as resource-only libraries.
foreach(fixture mask mono)
  add_library(icon_${fixture} SHARED ${_windows_tests}/fixtures/${fixture}.rc)
  set_target_properties(icon_${fixture} PROPERTIES PREFIX "" LINKER_LANGUAGE C)
  corvane_add_resources(icon_${fixture} ${_windows_tests}/fixtures/${fixture}.rc
                        ${_windows_tests}/fixtures)
endforeach()

file(GLOB _windows_test_sources CONFIGURE_DEPENDS ${_windows_tests}/*_test.cpp)
list(APPEND _windows_test_sources ${_windows_tests}/support.cpp)
add_executable(windows_tests ${_windows_test_sources})
target_link_libraries(windows_tests PRIVATE corvane_host_headless corvane_test_support corvane_core
                                            GTest::gtest_main version)
corvane_link_embedded(windows_tests)
# The test program carries the app's resources, so the default icon loads from it.
corvane_add_resources(windows_tests ${CORVANE_RESOURCE_SCRIPT} ${CORVANE_RESOURCE_INCLUDES})
target_compile_definitions(windows_tests PRIVATE
  CORVANE_APP_ICON_FILE="${CMAKE_SOURCE_DIR}/apps/desktop/icons/icon.ico")
add_dependencies(windows_tests probe icon_mask icon_mono)

# One ctest entry per suite: each Wine start costs a few hundred milliseconds. The
# last entry runs whatever suite is not listed here.
set(_windows_suites CommandLine Children FailFast Autostart Edition DefaultIcon Resources Services
                    KeyNames Updater)
set(_unlisted "-")
foreach(suite ${_windows_suites})
  add_test(NAME windows.${suite} COMMAND windows_tests --gtest_filter=${suite}.*
           WORKING_DIRECTORY $<TARGET_FILE_DIR:windows_tests>)
  set_tests_properties(windows.${suite} PROPERTIES LABELS windows TIMEOUT 120)
  string(APPEND _unlisted "${suite}.*:")
endforeach()
add_test(NAME windows.Other COMMAND windows_tests --gtest_filter=${_unlisted}
         WORKING_DIRECTORY $<TARGET_FILE_DIR:windows_tests>)
set_tests_properties(windows.Other PROPERTIES LABELS windows TIMEOUT 120)
