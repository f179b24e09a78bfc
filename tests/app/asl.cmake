# The AllStarLink web login and the controller's rules for the IAX call.
corvantis_add_test(NAME app_asl SOURCES tst_asl.cpp portal.h LIBS corvantis_app QT)
