# NXDN client over loopback: receive latency (datagram arrival to the samples
# written to the audio sink) and transmit datagram spacing over 60 s.
if(TARGET corvantis_modes AND TARGET corvantis_testsupport)
  add_executable(bench_nxdn ${CMAKE_CURRENT_LIST_DIR}/nxdn_link.cpp)
  target_link_libraries(bench_nxdn PRIVATE corvantis_modes corvantis_testsupport
                        benchmark::benchmark)
  set_target_properties(bench_nxdn PROPERTIES AUTOMOC ON)
  corvantis_warnings(bench_nxdn)
endif()
