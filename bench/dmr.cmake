# DMR client over loopback: receive latency (DMRD arrival to the samples
# written to the audio sink), transmit datagram spacing over 60 s, and with
# an MMDVM modem the spacing of the bursts it is given.
if(TARGET corvantis_modes AND TARGET corvantis_testsupport)
  add_executable(bench_dmr ${CMAKE_CURRENT_LIST_DIR}/dmr_link.cpp)
  target_link_libraries(bench_dmr PRIVATE corvantis_modes corvantis_testsupport benchmark::benchmark)
  target_include_directories(bench_dmr PRIVATE "${CMAKE_SOURCE_DIR}/tests/modes")
  set_target_properties(bench_dmr PROPERTIES AUTOMOC ON)
  corvantis_warnings(bench_dmr)
endif()
