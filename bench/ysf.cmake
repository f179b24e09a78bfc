# System Fusion client over loopback: receive latency (datagram arrival to
# the samples written to the audio sink) and transmit datagram spacing and
# drift over 60 s against 100 ms per datagram.
if(TARGET corvantis_modes AND TARGET corvantis_testsupport)
  add_executable(bench_ysf ${CMAKE_CURRENT_LIST_DIR}/ysf_link.cpp)
  target_link_libraries(bench_ysf PRIVATE corvantis_modes corvantis_testsupport benchmark::benchmark)
  set_target_properties(bench_ysf PROPERTIES AUTOMOC ON)
  corvantis_warnings(bench_ysf)
endif()
