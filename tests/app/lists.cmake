# Host lists, id lists, downloads and device lists.
foreach(suite hostlists idlists downloads devices)
  corvantis_add_test(NAME app_${suite} SOURCES tst_${suite}.cpp listtest.h LIBS corvantis_app QT
    # No credential store: these suites store no passwords, and a store that
    # answers slowly would only slow every start of the controller.
    ENV "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")
  target_compile_definitions(app_${suite} PRIVATE
    LISTS_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
endforeach()
