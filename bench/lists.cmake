# Id list parsing: time to read a DMR id list of the size the server serves
# (about 250,000 lines), which the controller does on the GUI thread.
if(TARGET corvantis_app)
  add_executable(bench_lists ${CMAKE_CURRENT_LIST_DIR}/lists_bench.cpp)
  target_link_libraries(bench_lists PRIVATE corvantis_app benchmark::benchmark)
  corvantis_warnings(bench_lists)
endif()
