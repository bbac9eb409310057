# libFuzzer targets (clang + -fsanitize=fuzzer): invoke_fuzz, bridge_fuzz, paths_fuzz,
# pending_update_fuzz and signature_fuzz. Built only when asked for, never run by ctest:
# `cmake --preset fuzz && cmake --build build/fuzz --target invoke_fuzz`, then from
# the source folder, with <dir> this folder:
#   mkdir -p build/fuzz/corpus/invoke
#   build/fuzz/invoke_fuzz -max_total_time=120 -artifact_prefix=build/fuzz/
#     -dict=<dir>/invoke.dict build/fuzz/corpus/invoke <dir>/corpus/invoke
# libFuzzer adds new inputs to the first folder only: the scratch corpus in the
# build folder; the committed seeds (corpus/invoke, corpus/bridge, corpus/paths,
# corpus/pending_update, corpus/signature) are only read.
include_guard(GLOBAL)
option(CORVANE_FUZZ "Build the libFuzzer targets (needs clang 16 or later)" OFF)
if(NOT CORVANE_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "CORVANE_FUZZ needs clang 16 or later (Debian: clang-16 libclang-rt-16-dev)")
endif()

# libstdc++ 12 hides <expected> unless __cpp_concepts >= 202002L, and clang reports
# 201907L although clang 16 implements what <expected> needs.
function(corvane_fuzz_target target)
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE ${NATIVE} ${GENERATED})
  target_link_libraries(${target} PRIVATE corvane_deps)
  target_compile_options(${target} PRIVATE -U__cpp_concepts -D__cpp_concepts=202002L
                                           -fsanitize=fuzzer,address,undefined
                                           -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

# The dispatcher, the permission set and the bridge on the in-memory host; the
# command bodies are fakes so that inputs never touch the machine (no autostart
# entries, downloads or working-set trims).
set(_dispatch_sources
  ${CMAKE_CURRENT_LIST_DIR}/fake_bodies.cpp
  ${NATIVE}/commands.cpp
  ${NATIVE}/permissions.cpp
  ${NATIVE}/host/host.cpp
  ${NATIVE}/host/invoke.cpp
  ${NATIVE}/host/bridge.cpp
  ${NATIVE}/host/headless/headless.cpp)
corvane_fuzz_target(invoke_fuzz ${CMAKE_CURRENT_LIST_DIR}/invoke_fuzz.cpp ${_dispatch_sources})

# Messages as a web-view backend reads them: limits, payload decoding and the
# own-content rule of host/bridge.cpp in front of the same dispatcher.
corvane_fuzz_target(bridge_fuzz ${CMAKE_CURRENT_LIST_DIR}/bridge_fuzz.cpp ${_dispatch_sources})

# Request paths of the custom scheme, over the linked web build and hand-made tables.
corvane_fuzz_target(paths_fuzz ${CMAKE_CURRENT_LIST_DIR}/paths_fuzz.cpp ${NATIVE}/assets.cpp)
target_link_libraries(paths_fuzz PRIVATE PkgConfig::BROTLI)
corvane_link_embedded(paths_fuzz)

# The staged update record: its reader and writer. The rest of the updater comes
# along for the link only; the target never downloads, stages or starts anything.
corvane_fuzz_target(pending_update_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/pending_update_fuzz.cpp
  ${NATIVE}/updater.cpp
  ${NATIVE}/updater_linux.cpp
  ${NATIVE}/update_signature.cpp
  ${NATIVE}/platform/linux/process.cpp
  ${NATIVE}/platform/linux/files.cpp
  ${NATIVE}/platform/linux/child.cpp
  ${NATIVE}/platform/linux/text.cpp
  ${NATIVE}/platform/linux/thread.cpp
  ${NATIVE}/host/host.cpp
  ${NATIVE}/host/invoke.cpp
  ${NATIVE}/host/bridge.cpp
  ${NATIVE}/host/headless/headless.cpp)
target_link_libraries(pending_update_fuzz PRIVATE PkgConfig::GCRYPT PkgConfig::ICU Threads::Threads)

# The minisign public-key and signature parsers, base64 and the trusted comment's
# version field; signatures are verified over a fixed message, never a file.
corvane_fuzz_target(signature_fuzz ${CMAKE_CURRENT_LIST_DIR}/signature_fuzz.cpp
  ${NATIVE}/update_signature.cpp)
target_link_libraries(signature_fuzz PRIVATE PkgConfig::GCRYPT)
