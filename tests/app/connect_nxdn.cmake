corvantis_add_test(NAME app_connect_nxdn AUDIO SOURCES tst_connect_nxdn.cpp LIBS corvantis_app QT)
