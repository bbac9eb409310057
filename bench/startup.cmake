# The start-up benchmark's programs (never run as tests; bench/startup.py runs them):
# corvane_bench, the app with a copy of the web folder whose entry script reports its
# first paint to the benchmark, and startup_trace, the preload library of the timeline.

if(NOT TARGET corvane_host_gtk OR NOT COMMAND corvane_embed_assets)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  return()
endif()

# The port the app's page reports to; the benchmark serves it inside its own network
# namespace, so a fixed number does not collide with anything.
set(CORVANE_BENCH_BEACON_PORT 47613)
set(_bench_web ${CMAKE_BINARY_DIR}/bench-web)
set(_bench_web_stamp ${CMAKE_BINARY_DIR}/bench-web.stamp)
set(_bench_web_depends ${CMAKE_CURRENT_LIST_DIR}/beacon_dist.py)
if(DEFINED CORVANE_DIST_STAMP)
  list(APPEND _bench_web_depends ${CORVANE_DIST_STAMP})
endif()
add_custom_command(
  OUTPUT ${_bench_web_stamp}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/beacon_dist.py ${CORVANE_DIST_DIR}
          ${_bench_web} ${CORVANE_BENCH_BEACON_PORT}
  COMMAND ${CMAKE_COMMAND} -E touch ${_bench_web_stamp}
  DEPENDS ${_bench_web_depends}
  COMMENT "Copying the web folder with a first-paint beacon"
  VERBATIM)
add_custom_target(corvane_bench_web DEPENDS ${_bench_web_stamp})
if(TARGET corvane_web_dist)
  add_dependencies(corvane_bench_web corvane_web_dist)
endif()
corvane_embed_assets(corvane_bench_assets ${_bench_web} DEPENDS ${_bench_web_stamp}
                     corvane_bench_web)
set_target_properties(corvane_bench_assets PROPERTIES EXCLUDE_FROM_ALL TRUE)

add_executable(corvane_bench EXCLUDE_FROM_ALL ${NATIVE}/main.cpp)
target_link_libraries(corvane_bench PRIVATE corvane_core corvane_host_gtk corvane_bench_assets)

add_library(startup_trace SHARED EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/startup_trace.c)
target_link_libraries(startup_trace PRIVATE ${CMAKE_DL_LIBS})
# dlsym hands back object pointers that become function pointers here.
target_compile_options(startup_trace PRIVATE -Wno-pedantic -Wno-nonnull-compare)
set_target_properties(startup_trace PROPERTIES PREFIX "")
add_custom_target(startup_bench DEPENDS corvane_bench startup_trace)
