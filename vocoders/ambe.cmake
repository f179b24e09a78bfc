# D-STAR AMBE 3600x2400 frame decoder and the software D-STAR vocoder.
target_sources(corvantis_vocoders PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ambe_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ambe_decoder.h
  ${CMAKE_CURRENT_LIST_DIR}/ambe_synthesis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ambe_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ambe2450.h
  ${CMAKE_CURRENT_LIST_DIR}/ambe2450_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ambe2450_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ambe2450_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ambe2450_frame.h
  ${CMAKE_CURRENT_LIST_DIR}/ambe_tables.h
  ${CMAKE_CURRENT_LIST_DIR}/ambe_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ambe_frame.h
  ${CMAKE_CURRENT_LIST_DIR}/ambe_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ambe_encoder.h
  ${CMAKE_CURRENT_LIST_DIR}/prng_table.h
  ${CMAKE_CURRENT_LIST_DIR}/md380.cpp
  ${CMAKE_CURRENT_LIST_DIR}/md380.h
  ${CMAKE_CURRENT_LIST_DIR}/vocoder_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vocoder_plugin.h
)
