# IAX2 client over loopback against the fake IAX2 server: receive latency
# (mini frame arrival to the samples written to the audio sink) and the
# spacing of the mini frames sent over 60 s.
if(TARGET corvantis_modes AND TARGET corvantis_testsupport)
  add_executable(bench_iax ${CMAKE_CURRENT_LIST_DIR}/iax_link.cpp)
  target_link_libraries(bench_iax PRIVATE corvantis_modes corvantis_testsupport benchmark::benchmark)
  set_target_properties(bench_iax PROPERTIES AUTOMOC ON)
  corvantis_warnings(bench_iax)
endif()
