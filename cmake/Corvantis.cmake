# Shared build helpers.

if(CORVANTIS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# A layer folder is added once it has a CMakeLists.txt, so the tree builds
# while layers are still being filled in.
macro(corvantis_add_layer dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endmacro()

# Warnings are errors in our own code.
function(corvantis_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

set(CORVANTIS_TEST_WRAPPER "${CMAKE_SOURCE_DIR}/tests/support/isolated.sh")

# corvantis_add_test(NAME n SOURCES ... [LIBS ...] [ARGS ...] [LABELS ...] [QT] [AUDIO])
# Builds one test program and registers it with ctest. Every test runs through
# tests/support/isolated.sh, which gives it a private HOME and XDG folders.
# QT: link QtTest and run with the offscreen platform.
# AUDIO: the test plays or records through the session's one sound server, so
# it never runs beside another such test.
function(corvantis_add_test)
  cmake_parse_arguments(T "QT;AUDIO" "NAME;TIMEOUT" "SOURCES;LIBS;ARGS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  corvantis_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test corvantis_testsupport)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${CORVANTIS_TEST_WRAPPER} $<TARGET_FILE:${T_NAME}> ${T_ARGS})
  set(env "QT_QPA_PLATFORM=offscreen" "QT_QPA_PLATFORMTHEME=" "CORVANTIS_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "CORVANTIS_BINARY_DIR=${CMAKE_BINARY_DIR}" ${T_ENV})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_AUDIO)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK sound_server)
  endif()
endfunction()
