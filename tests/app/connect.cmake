corvantis_add_test(NAME app_connect_m17 AUDIO SOURCES tst_connect_m17.cpp LIBS corvantis_app QT)
corvantis_add_test(NAME app_connect_ref AUDIO SOURCES tst_connect_ref.cpp LIBS corvantis_app QT)
