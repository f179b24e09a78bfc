# Cost per frame of the channel decoders.
add_executable(bench_coding ${CMAKE_CURRENT_LIST_DIR}/coding_decoders.cpp)
target_link_libraries(bench_coding PRIVATE corvantis_coding benchmark::benchmark)
corvantis_warnings(bench_coding)
