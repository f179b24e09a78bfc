# M17 client over loopback: receive latency (datagram arrival to the samples
# written to the audio sink) and transmit datagram spacing over 60 s; with
# an MMDVM modem, the time to the modem and the modem frames' spacing.
if(TARGET corvantis_modes AND TARGET corvantis_testsupport)
  add_executable(bench_m17 ${CMAKE_CURRENT_LIST_DIR}/m17_link.cpp)
  target_link_libraries(bench_m17 PRIVATE corvantis_modes corvantis_testsupport codec2
                        benchmark::benchmark)
  set_target_properties(bench_m17 PROPERTIES AUTOMOC ON)
  corvantis_warnings(bench_m17)
endif()
