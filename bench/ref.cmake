# DPlus client over loopback: receive latency (datagram arrival to the samples
# written to the audio sink) and transmit datagram spacing over 60 s.
if(TARGET corvantis_modes AND TARGET corvantis_testsupport)
  add_executable(bench_ref ${CMAKE_CURRENT_LIST_DIR}/ref_link.cpp)
  target_link_libraries(bench_ref PRIVATE corvantis_modes corvantis_testsupport benchmark::benchmark)
  set_target_properties(bench_ref PROPERTIES AUTOMOC ON)
  corvantis_warnings(bench_ref)
endif()
