# The controller end to end with the IAX client, a portal and a fake IAX2 server.
corvantis_add_test(NAME app_connect_iax AUDIO SOURCES tst_connect_iax.cpp portal.h LIBS corvantis_app QT)
