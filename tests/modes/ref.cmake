# DPlus reflector client, and the same program with no reachable audio server.
corvantis_add_test(NAME ref AUDIO SOURCES tst_ref.cpp LIBS corvantis_modes QT)
add_test(NAME ref_noaudio COMMAND ${CORVANTIS_TEST_WRAPPER} $<TARGET_FILE:ref>)
set_tests_properties(ref_noaudio PROPERTIES TIMEOUT 300 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;PULSE_SERVER=unix:/nonexistent/corvantis-no-audio;CORVANTIS_EXPECT_NO_AUDIO=1")
