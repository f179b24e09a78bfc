corvantis_add_test(NAME app_settings SOURCES tst_settings.cpp LIBS corvantis_app QT)
# The same suite with no reachable session bus: no credential store at all.
add_test(NAME app_settings_nostore
         COMMAND ${CORVANTIS_TEST_WRAPPER} $<TARGET_FILE:app_settings> nostore_keeps_password)
set_tests_properties(app_settings_nostore PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;CORVANTIS_NO_STORE=1;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus;DISPLAY="
  TIMEOUT 120)
# With a credential store that never answers: one bounded wait, then no more.
add_test(NAME app_settings_hungstore
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_hung_store.sh ${CORVANTIS_TEST_WRAPPER}
                 $<TARGET_FILE:app_settings> hung_store_asked_once)
set_tests_properties(app_settings_hungstore PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;CORVANTIS_HUNG_STORE=1;DISPLAY="
  TIMEOUT 120)
