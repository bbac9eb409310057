# Unit tests: app modules against the headless host, tables of cases.
file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(unit_tests ${UNIT_TEST_SOURCES})
# GLib reads the autostart entry; ICU sets a Turkish default locale for the
# upper-casing test.
target_link_libraries(unit_tests PRIVATE corvane_core corvane_host_headless corvane_test_support
                                         PkgConfig::GLIB PkgConfig::ICU GTest::gtest_main GTest::gmock)
corvane_link_embedded(unit_tests)
include(GoogleTest)
gtest_discover_tests(unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# Configure-time check of the release key: empty warns, malformed stops, a real
# minisign key line passes.
add_test(NAME updates.release_key_empty
         COMMAND ${CMAKE_COMMAND} -DCORVANE_UPDATE_PUBKEY= -P ${CMAKE_SOURCE_DIR}/cmake/update_key.cmake)
set_tests_properties(updates.release_key_empty PROPERTIES LABELS unit
                     PASS_REGULAR_EXPRESSION "CORVANE_UPDATE_PUBKEY is empty: this build will never")
add_test(NAME updates.release_key_valid
         COMMAND ${CMAKE_COMMAND} -DCORVANE_UPDATE_PUBKEY=RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3
                 -P ${CMAKE_SOURCE_DIR}/cmake/update_key.cmake)
set_tests_properties(updates.release_key_valid PROPERTIES LABELS unit FAIL_REGULAR_EXPRESSION "CORVANE_UPDATE_PUBKEY")
set(_n 0)
foreach(key "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO"
            "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3="
            "RWUf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"
            "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GF-3"
            "untrusted comment: minisign public key")
  math(EXPR _n "${_n} + 1")
  add_test(NAME updates.release_key_malformed_${_n}
           COMMAND ${CMAKE_COMMAND} -DCORVANE_UPDATE_PUBKEY=${key} -P ${CMAKE_SOURCE_DIR}/cmake/update_key.cmake)
  set_tests_properties(updates.release_key_malformed_${_n} PROPERTIES LABELS unit
                       PASS_REGULAR_EXPRESSION "is not a minisign Ed25519 public key")
endforeach()

# The layer rule over the sources, and the same check over a planted offender, so
# that a scan that no longer sees anything fails too.
add_test(NAME layers COMMAND ${CMAKE_COMMAND} -D ROOT=${NATIVE} -P ${CMAKE_SOURCE_DIR}/cmake/layers.cmake)
set(_planted ${CMAKE_CURRENT_BINARY_DIR}/layers-planted)
file(CONFIGURE OUTPUT ${_planted}/commands.cpp CONTENT
     "#include \"commands.hpp\"\n#include <unistd.h>\n#include <gtk/gtk.h>\n#  include \"platform/windows/win32.hpp\"\n" @ONLY)
add_test(NAME layers.planted_offenders
         COMMAND ${CMAKE_COMMAND} -D ROOT=${_planted} -P ${CMAKE_SOURCE_DIR}/cmake/layers.cmake)
set_tests_properties(layers.planted_offenders PROPERTIES
  PASS_REGULAR_EXPRESSION "commands.cpp: unistd.h.*commands.cpp: gtk/gtk.h.*commands.cpp: platform/windows/win32.hpp")
set_tests_properties(layers layers.planted_offenders PROPERTIES LABELS unit)
