# AMBE+2 encoder and decoder: time per 20 ms frame on the reference vectors.
add_executable(bench_ambe2450 ${CMAKE_CURRENT_LIST_DIR}/ambe2450_bench.cpp)
corvantis_warnings(bench_ambe2450)
target_link_libraries(bench_ambe2450 PRIVATE corvantis_vocoders benchmark::benchmark)
target_include_directories(bench_ambe2450 PRIVATE ${CMAKE_SOURCE_DIR}/tests/vocoders)
target_compile_definitions(bench_ambe2450 PRIVATE CORVANTIS_VOCODER_VECTORS="${CMAKE_SOURCE_DIR}/tests/vocoders/vectors")
