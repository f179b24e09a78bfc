corvantis_add_test(NAME app_controller SOURCES tst_controller.cpp LIBS corvantis_app QT)
