# The DCS reflector client against a fake reflector, with and without audio.
corvantis_add_test(NAME dcs AUDIO SOURCES tst_dcs.cpp LIBS corvantis_modes QT)
add_test(NAME dcs_noaudio COMMAND ${CORVANTIS_TEST_WRAPPER} $<TARGET_FILE:dcs>)
set_tests_properties(dcs_noaudio PROPERTIES TIMEOUT 300 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;PULSE_SERVER=unix:/nonexistent/corvantis-no-audio;CORVANTIS_EXPECT_NO_AUDIO=1")
