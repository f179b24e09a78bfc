corvantis_add_test(NAME app_startup SOURCES tst_startup.cpp QT)
add_dependencies(app_startup corvantis corvantis_badmain)
target_compile_definitions(app_startup PRIVATE
  CORVANTIS_EXE="$<TARGET_FILE:corvantis>" CORVANTIS_BADMAIN_EXE="$<TARGET_FILE:corvantis_badmain>")
