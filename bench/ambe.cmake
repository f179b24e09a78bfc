# D-STAR AMBE decoder and software vocoder: time per 20 ms frame.
add_executable(bench_ambe ${CMAKE_CURRENT_LIST_DIR}/ambe_bench.cpp)
target_link_libraries(bench_ambe PRIVATE corvantis_vocoders benchmark::benchmark)
corvantis_warnings(bench_ambe)
