# IMBE vocoder tests.
add_executable(imbe_codec_tool ${CMAKE_CURRENT_LIST_DIR}/imbe_codec_tool.cpp)
corvantis_warnings(imbe_codec_tool)
target_link_libraries(imbe_codec_tool PRIVATE corvantis_vocoders)
find_package(codec2 QUIET)
if(codec2_FOUND)
  target_link_libraries(imbe_codec_tool PRIVATE codec2)
  target_compile_definitions(imbe_codec_tool PRIVATE IMBE_TOOL_HAVE_CODEC2)
endif()

# Golden vectors: plain C++, also built and run by the armhf cross build.
corvantis_add_test(NAME imbe_golden SOURCES ${CMAKE_CURRENT_LIST_DIR}/imbe_golden.cpp
                   LIBS corvantis_vocoders)
target_include_directories(imbe_golden PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# Against the frames and samples of an established implementation.
corvantis_add_test(NAME imbe_reference_golden SOURCES ${CMAKE_CURRENT_LIST_DIR}/imbe_reference_golden.cpp
                   LIBS corvantis_vocoders)
target_include_directories(imbe_reference_golden PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/vocoders)
target_compile_definitions(imbe_reference_golden PRIVATE CORVANTIS_VOCODER_VECTORS="${CMAKE_CURRENT_LIST_DIR}/vectors")

if(CORVANTIS_QT)
  foreach(name basic_op frame codec)
    corvantis_add_test(NAME imbe_${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/imbe_${name}_test.cpp
                       LIBS corvantis_vocoders QT)
  endforeach()
endif()

# Speech round trip on real material, against Codec 2 and a shuffled-frame
# control (tools/speech_quality.py; needs numpy, sox and espeak-ng).
if(NOT CMAKE_CROSSCOMPILING)
  find_program(IMBE_SOX sox)
  set(imbe_python "")
  foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
    execute_process(COMMAND ${candidate} -c "import numpy" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(imbe_python ${candidate})
      break()
    endif()
  endforeach()
  if(imbe_python AND IMBE_SOX)
    add_test(NAME imbe_speech_quality
             COMMAND ${CORVANTIS_TEST_WRAPPER} ${imbe_python} ${CMAKE_SOURCE_DIR}/tools/speech_quality.py
                     --tool $<TARGET_FILE:imbe_codec_tool> --check)
    set_tests_properties(imbe_speech_quality PROPERTIES TIMEOUT 120)
  else()
    message(STATUS "numpy or sox not found: IMBE speech quality test skipped")
  endif()
endif()
