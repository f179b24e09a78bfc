# P25 client over loopback: receive latency (record arrival to the samples
# written to the audio sink) and the spacing of transmitted records over 60 s.
if(TARGET corvantis_modes AND TARGET corvantis_testsupport)
  add_executable(bench_p25 ${CMAKE_CURRENT_LIST_DIR}/p25_link.cpp)
  target_link_libraries(bench_p25 PRIVATE corvantis_modes corvantis_testsupport benchmark::benchmark)
  set_target_properties(bench_p25 PROPERTIES AUTOMOC ON)
  corvantis_warnings(bench_p25)
endif()
