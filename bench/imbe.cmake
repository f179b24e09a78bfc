# IMBE vocoder: encode and decode time per 20 ms frame.
add_executable(bench_imbe ${CMAKE_CURRENT_LIST_DIR}/imbe_bench.cpp)
corvantis_warnings(bench_imbe)
target_link_libraries(bench_imbe PRIVATE corvantis_vocoders benchmark::benchmark)
