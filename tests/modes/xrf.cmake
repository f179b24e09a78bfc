# DExtra reflector client, with and without a reachable audio server.
corvantis_add_test(NAME xrf AUDIO SOURCES tst_xrf.cpp LIBS corvantis_modes QT)
target_compile_definitions(xrf PRIVATE
  CORVANTIS_SPEECH="${CMAKE_SOURCE_DIR}/tests/vocoders/vectors/input/alsa_front_left.raw")
add_test(NAME xrf_noaudio COMMAND ${CORVANTIS_TEST_WRAPPER} $<TARGET_FILE:xrf>)
set_tests_properties(xrf_noaudio PROPERTIES TIMEOUT 300 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;PULSE_SERVER=unix:/nonexistent/corvantis-no-audio;CORVANTIS_EXPECT_NO_AUDIO=1")
