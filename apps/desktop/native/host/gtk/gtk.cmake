# The scripts the GTK host injects into its pages, compiled in byte for byte: the
# asset tool hashes the same files for the policy, so nothing may reformat them.
set(CORVANE_HOST_SCRIPTS ${NATIVE}/host/scripts/bridge.js ${NATIVE}/host/scripts/relay.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORVANE_HOST_SCRIPTS})

set(_content "// Generated from host/scripts/*.js at configure time; do not edit.\n#pragma once\n\n")
string(APPEND _content "namespace corvane::host::gtk::scripts {\n")
foreach(_script ${CORVANE_HOST_SCRIPTS})
  get_filename_component(_name ${_script} NAME_WE)
  file(READ ${_script} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  string(APPEND _content "inline constexpr char ${_name}_js[] = {${_bytes} '\\0'};\n")
endforeach()
string(APPEND _content "}  // namespace corvane::host::gtk::scripts\n")
file(CONFIGURE OUTPUT ${GENERATED}/host_scripts.hpp CONTENT "${_content}" @ONLY)
unset(_content)
unset(_hex)
unset(_bytes)

# Remote control of the web views (host/gtk/automation.hpp). Every GTK program
# gets the refusal from this library; an end-to-end test program links the
# permission's object file, which the linker then takes instead of the archive's.
add_library(corvane_automation_refused STATIC ${NATIVE}/host/gtk/automation/refused.cpp)
target_include_directories(corvane_automation_refused PRIVATE ${NATIVE})
target_link_libraries(corvane_automation_refused PRIVATE PkgConfig::GTK)
add_library(corvane_automation_allowed OBJECT ${NATIVE}/host/gtk/automation/allowed.cpp)
target_link_libraries(corvane_automation_allowed PUBLIC corvane_core PRIVATE PkgConfig::GTK)
