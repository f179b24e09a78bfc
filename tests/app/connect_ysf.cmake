# The controller with the real System Fusion client against a fake FCS server.
corvantis_add_test(NAME app_connect_ysf AUDIO SOURCES tst_connect_ysf.cpp LIBS corvantis_app QT)
