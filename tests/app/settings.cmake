corvantis_add_test(NAME app_settings SOURCES tst_settings.cpp LIBS corvantis_app QT)
# The same suite with no reachable session bus: no credential store at all.
add_test(NAME app_settings_nostore
         COMMAND ${CORVANTIS_TEST_WRAPPER} $<TARGET_FILE:app_settings> nostore_keeps_password)
set_tests_properties(app_settings_nostore PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;CORVANTIS_NO_STORE=1;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus;DISPLAY="
  TIMEOUT 120)
# With a credential store that never answers: the GUI thread goes on, the
# passwords wait in the settings file.
add_test(NAME app_settings_hungstore
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_hung_store.sh ${CORVANTIS_TEST_WRAPPER}
                 $<TARGET_FILE:app_settings> hung_store_never_blocks)
set_tests_properties(app_settings_hungstore PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;CORVANTIS_HUNG_STORE=1;DISPLAY="
  TIMEOUT 120)
# With a keyring of its own that the test freezes for 3 s: a store that
# answers late, without freezing the keyring the other tests use.
add_test(NAME app_settings_slowstore
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_own_keyring.sh ${CORVANTIS_TEST_WRAPPER}
                 $<TARGET_FILE:app_settings> slow_store_write slow_store_read)
set_tests_properties(app_settings_slowstore PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_QPA_PLATFORMTHEME=;CORVANTIS_SLOW_STORE=1;DISPLAY="
  TIMEOUT 180)
