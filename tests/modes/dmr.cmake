# DMR master client: burst coding and the client against a fake master, and
# its modem and dongle paths; each also with no reachable audio server.
corvantis_add_test(NAME dmr AUDIO SOURCES tst_dmr.cpp dmrtest.h LIBS corvantis_modes QT)
corvantis_add_test(NAME dmr_air AUDIO SOURCES tst_dmr_air.cpp dmrtest.h LIBS corvantis_modes QT)
foreach(t dmr dmr_air)
  add_test(NAME ${t}_noaudio COMMAND ${CORVANTIS_TEST_WRAPPER} $<TARGET_FILE:${t}>)
  set_tests_properties(${t}_noaudio PROPERTIES TIMEOUT 300 ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;PULSE_SERVER=unix:/nonexistent/corvantis-no-audio;CORVANTIS_EXPECT_NO_AUDIO=1")
endforeach()
