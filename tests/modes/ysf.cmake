# System Fusion and FCS reflector client: the frame coding against the tests'
# own encoder, and the client against fake reflectors, a fake modem and a
# fake dongle; the client suite also with no reachable audio server.
corvantis_add_test(NAME ysf_coding SOURCES tst_ysf_coding.cpp LIBS corvantis_modes QT)
corvantis_add_test(NAME ysf AUDIO SOURCES tst_ysf.cpp LIBS corvantis_modes QT)
add_test(NAME ysf_noaudio COMMAND ${CORVANTIS_TEST_WRAPPER} $<TARGET_FILE:ysf>)
set_tests_properties(ysf_noaudio PROPERTIES TIMEOUT 300 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;PULSE_SERVER=unix:/nonexistent/corvantis-no-audio;CORVANTIS_EXPECT_NO_AUDIO=1")
