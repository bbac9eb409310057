# Integration tests of the desktop services: key state under a private Xvfb with
# XTest presses, the real poll loop, and working-set trimming in a child process.

pkg_check_modules(CORVANE_XTST REQUIRED IMPORTED_TARGET x11 xtst)
add_executable(services_integration_tests ${CMAKE_CURRENT_LIST_DIR}/ptt_keystate_test.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/trim_test.cpp)
target_link_libraries(services_integration_tests PRIVATE corvane_core corvane_host_headless
                                                         corvane_test_support PkgConfig::CORVANE_XTST PkgConfig::GLIB
                                                         GTest::gtest_main)
corvane_link_embedded(services_integration_tests)
include(GoogleTest)
gtest_discover_tests(services_integration_tests PROPERTIES LABELS integration
                     DISCOVERY_TIMEOUT 60)
