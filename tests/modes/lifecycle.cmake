corvantis_add_test(NAME modes_lifecycle AUDIO SOURCES tst_mode_lifecycle.cpp LIBS corvantis_modes QT)
