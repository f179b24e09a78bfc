# AMBE+2 decoder against the reference vectors: plain C++, also built and run
# by the armhf cross build.
corvantis_add_test(NAME ambe2450_golden SOURCES ${CMAKE_CURRENT_LIST_DIR}/ambe2450_golden.cpp
                   LIBS corvantis_vocoders)
target_include_directories(ambe2450_golden PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(ambe2450_golden PRIVATE CORVANTIS_VOCODER_VECTORS="${CMAKE_CURRENT_LIST_DIR}/vectors")

# D-STAR AMBE decoder and software vocoder tests (GoogleTest, no Qt).
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  message(STATUS "GoogleTest not found: AMBE tests skipped")
  return()
endif()

foreach(name tables frame decoder encoder plugin vectors)
  corvantis_add_test(NAME ambe_${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/ambe_${name}_test.cpp
                     LIBS corvantis_vocoders GTest::gtest_main)
endforeach()
# AMBE+2 frame layouts and error correction, decoder rules, md380 entry points.
foreach(name frame decoder md380)
  corvantis_add_test(NAME ambe2450_${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/ambe2450_${name}_test.cpp
                     LIBS corvantis_vocoders GTest::gtest_main)
endforeach()
target_compile_definitions(ambe2450_md380 PRIVATE CORVANTIS_VOCODER_VECTORS="${CMAKE_CURRENT_LIST_DIR}/vectors")

# Reference frames and samples, read from the source tree.
target_compile_definitions(ambe_vectors PRIVATE
                           CORVANTIS_VOCODER_VECTORS="${CMAKE_CURRENT_LIST_DIR}/vectors")

# AMBE+2 encoder against the reference vectors.
corvantis_add_test(NAME ambe2450_encoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/ambe2450_encoder_test.cpp
                   LIBS corvantis_vocoders GTest::gtest_main)
target_compile_definitions(ambe2450_encoder PRIVATE
                           CORVANTIS_VOCODER_VECTORS="${CMAKE_CURRENT_LIST_DIR}/vectors")

# Round trip of raw speech files, for the speech measurements.
add_executable(ambe_codec_tool ${CMAKE_CURRENT_LIST_DIR}/ambe_codec_tool.cpp)
corvantis_warnings(ambe_codec_tool)
target_link_libraries(ambe_codec_tool PRIVATE corvantis_vocoders)

# Speech round trip against IMBE and Codec 2 (tools/ambe_quality.py): needs a
# Python with numpy, sox and espeak-ng, and the IMBE tool for the baselines;
# the host runs the tools, so not in a cross build.
if(TARGET imbe_codec_tool AND NOT CMAKE_CROSSCOMPILING)
  set(ambe_python "")
  foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
    if(NOT ambe_python AND EXISTS "${candidate}")
      execute_process(COMMAND "${candidate}" -c "import numpy" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
      if(rc EQUAL 0)
        set(ambe_python "${candidate}")
      endif()
    endif()
  endforeach()
  find_program(AMBE_SOX sox)
  if(ambe_python AND AMBE_SOX)
    add_test(NAME ambe_speech
             COMMAND ${CORVANTIS_TEST_WRAPPER} "${ambe_python}" "${CMAKE_SOURCE_DIR}/tools/ambe_quality.py"
                     --ambe-tool $<TARGET_FILE:ambe_codec_tool> --imbe-tool $<TARGET_FILE:imbe_codec_tool> --check)
    set_tests_properties(ambe_speech PROPERTIES TIMEOUT 600)
  else()
    message(STATUS "numpy or sox missing: AMBE speech round trip skipped")
  endif()
endif()
