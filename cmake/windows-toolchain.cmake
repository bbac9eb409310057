# Cross-compiles for 64-bit Windows with mingw-w64 (posix threads) and runs the
# results under Wine in a prefix of the build tree's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVANE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORVANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVANE_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVANE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no mingw runtime DLLs to copy next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Every test program runs through Wine; the wrapper creates the prefix once.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../apps/desktop/native/tests/windows/wine-run;${CMAKE_BINARY_DIR}/wineprefix")

# nlohmann-json is header-only and the same for every target, but Debian installs it
# under /usr/include, which must not reach the mingw include path (its C library
# headers would shadow mingw's). A package of our own exposes just that folder.
set(_corvane_json_pkg ${CMAKE_BINARY_DIR}/mingw-packages/nlohmann_json)
if(NOT EXISTS ${_corvane_json_pkg}/include/nlohmann AND EXISTS /usr/include/nlohmann/json.hpp)
  file(MAKE_DIRECTORY ${_corvane_json_pkg}/include)
  file(CREATE_LINK /usr/include/nlohmann ${_corvane_json_pkg}/include/nlohmann SYMBOLIC)
endif()
if(EXISTS /usr/include/nlohmann/detail/abi_macros.hpp)
  file(STRINGS /usr/include/nlohmann/detail/abi_macros.hpp _corvane_json_version
       REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) ")
  string(REGEX REPLACE "[^;]*_(MAJOR|MINOR|PATCH) +([0-9]+)[^;]*" "\\2" _corvane_json_version
                       "${_corvane_json_version}")
  list(JOIN _corvane_json_version "." _corvane_json_version)
else()
  set(_corvane_json_version 3.0.0)
endif()
file(CONFIGURE OUTPUT ${_corvane_json_pkg}/nlohmann_jsonConfig.cmake CONTENT [[
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
]] @ONLY)
file(CONFIGURE OUTPUT ${_corvane_json_pkg}/nlohmann_jsonConfigVersion.cmake CONTENT [[
set(PACKAGE_VERSION @_corvane_json_version@)
if(PACKAGE_FIND_VERSION_MAJOR STREQUAL "" OR PACKAGE_FIND_VERSION_MAJOR EQUAL 3)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
]] @ONLY)
set(nlohmann_json_DIR ${_corvane_json_pkg} CACHE PATH "nlohmann-json for the mingw build" FORCE)
