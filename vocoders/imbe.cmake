# Fixed-point IMBE vocoder (4400 bit/s frames).
target_sources(corvantis_vocoders PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/basic_op.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imbe_math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imbe_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imbe_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imbe_quant.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imbe_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imbe_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imbe_vocoder.cpp)
