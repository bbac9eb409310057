# libFuzzer targets (clang + -fsanitize=fuzzer). Built only when asked for, never
# run by ctest: `cmake --preset fuzz && cmake --build build/fuzz --target invoke_fuzz`,
# then e.g. `build/fuzz/invoke_fuzz -max_total_time=120 -dict=<dir>/invoke.dict
# <a scratch corpus dir> <dir>/corpus/invoke`.
include_guard(GLOBAL)
option(CORVANE_FUZZ "Build the libFuzzer targets (needs clang 16 or later)" OFF)
if(NOT CORVANE_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "CORVANE_FUZZ needs clang 16 or later (Debian: clang-16 libclang-rt-16-dev)")
endif()

# The dispatcher, the permission set and the bridge on the in-memory host; the
# command bodies are fakes so that inputs never touch the machine (no autostart
# entries, downloads or working-set trims).
add_executable(invoke_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/invoke_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_bodies.cpp
  ${NATIVE}/commands.cpp
  ${NATIVE}/permissions.cpp
  ${NATIVE}/host/host.cpp
  ${NATIVE}/host/invoke.cpp
  ${NATIVE}/host/headless/headless.cpp)
target_include_directories(invoke_fuzz PRIVATE ${NATIVE})
target_link_libraries(invoke_fuzz PRIVATE nlohmann_json::nlohmann_json)
# libstdc++ 12 hides <expected> unless __cpp_concepts >= 202002L, and clang reports
# 201907L although clang 16 implements what <expected> needs.
target_compile_options(invoke_fuzz PRIVATE -U__cpp_concepts -D__cpp_concepts=202002L
                                           -fsanitize=fuzzer,address,undefined
                                           -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(invoke_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
