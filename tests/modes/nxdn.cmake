# NXDN reflector client against a fake reflector, and the same program with
# no reachable audio server.
corvantis_add_test(NAME nxdn AUDIO SOURCES tst_nxdn.cpp LIBS corvantis_modes QT)
add_test(NAME nxdn_noaudio COMMAND ${CORVANTIS_TEST_WRAPPER} $<TARGET_FILE:nxdn>)
set_tests_properties(nxdn_noaudio PROPERTIES TIMEOUT 300 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;PULSE_SERVER=unix:/nonexistent/corvantis-no-audio;CORVANTIS_EXPECT_NO_AUDIO=1")
