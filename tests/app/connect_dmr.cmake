# The controller with the real DMR client against a fake DMR master.
corvantis_add_test(NAME app_connect_dmr AUDIO SOURCES tst_connect_dmr.cpp LIBS corvantis_app QT)
# The DMR suites' datagram and burst helpers.
target_include_directories(app_connect_dmr PRIVATE "${CMAKE_SOURCE_DIR}/tests/modes")
