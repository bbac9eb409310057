# Benchmarks of the desktop services (never run as tests): bench/services-bench runs them.

pkg_check_modules(CORVANE_BENCH_XTST REQUIRED IMPORTED_TARGET x11 xtst)
add_executable(telemetry_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/telemetry_bench.cpp)
target_link_libraries(telemetry_bench PRIVATE corvane_core corvane_host_headless)
corvane_link_embedded(telemetry_bench)
add_executable(ptt_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/ptt_bench.cpp)
target_link_libraries(ptt_bench PRIVATE corvane_core corvane_host_headless
                                        PkgConfig::CORVANE_BENCH_XTST)
corvane_link_embedded(ptt_bench)
