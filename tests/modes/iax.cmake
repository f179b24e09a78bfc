# IAX2 client against a fake IAX2 server, and the same program with no
# reachable audio server (the "no device" paths).
corvantis_add_test(NAME iax AUDIO SOURCES tst_iax.cpp LIBS corvantis_modes QT)
add_test(NAME iax_noaudio COMMAND ${CORVANTIS_TEST_WRAPPER} $<TARGET_FILE:iax>)
set_tests_properties(iax_noaudio PROPERTIES TIMEOUT 300 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;PULSE_SERVER=unix:/nonexistent/corvantis-no-audio;CORVANTIS_EXPECT_NO_AUDIO=1")
