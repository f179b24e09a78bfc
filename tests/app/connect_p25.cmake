corvantis_add_test(NAME app_connect_p25 AUDIO SOURCES tst_connect_p25.cpp LIBS corvantis_app QT)
