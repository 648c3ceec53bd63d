# One interface target carries the warnings and defines every project target
# compiles with; Qt targets add the strict Qt defines on top.
add_library(console_options INTERFACE)
target_compile_options(console_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wformat=2
  -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(CONSOLE_WARNINGS_AS_ERRORS)
  target_compile_options(console_options INTERFACE -Werror)
endif()

add_library(console_qt_options INTERFACE)
target_link_libraries(console_qt_options INTERFACE console_options)
target_compile_definitions(console_qt_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_URL_CAST_FROM_STRING QT_NO_KEYWORDS)

# console_add_library(name SOURCES... ) — a static library of one layer.
function(console_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A layer whose classes are still to come: keep its dependencies usable.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS} ${ARG_PUBLIC_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE console_options ${ARG_LIBS} PUBLIC ${ARG_PUBLIC_LIBS})
endfunction()

# console_add_test(name SOURCES... LIBS... [LABELS...] [ENVIRONMENT...] [X11|WAYLAND]
#                  [DBUS|KEYRING|NO_KEYRING])
# One GoogleTest executable; each test case becomes one CTest test.
# X11 tests run under their own Xvfb server (xvfb-run -a picks a free display);
# WAYLAND tests under their own headless weston, with no X display; DBUS
# tests under a session bus of their own (dbus-run-session); KEYRING tests on
# a bus of their own with an unlocked GNOME Keyring, NO_KEYRING ones on a bus
# without any Secret Service (tests/support/with-keyring.sh).
function(console_add_test name)
  cmake_parse_arguments(ARG "X11;WAYLAND;QT;DBUS;KEYRING;NO_KEYRING" "TIMEOUT"
    "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE console_options GTest::gtest GTest::gmock ${ARG_LIBS})
  if(NOT ARG_QT)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # The ThreadSanitizer run (label tsan) takes every threaded test that needs
  # no display; Qt tests join it by naming the label themselves.
  if("threaded" IN_LIST ARG_LABELS AND NOT "gui" IN_LIST ARG_LABELS)
    list(APPEND ARG_LABELS tsan)
  endif()
  set(env "CONSOLE_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ${ARG_ENVIRONMENT})
  if(ARG_QT AND NOT "${ARG_ENVIRONMENT}" MATCHES "QT_QPA_PLATFORM=")
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(emulator "")
  if(ARG_X11)
    list(APPEND emulator xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp")
  endif()
  if(ARG_WAYLAND)
    list(APPEND emulator bash ${PROJECT_SOURCE_DIR}/tests/support/with-weston.sh)
  endif()
  if(ARG_DBUS)
    list(APPEND emulator dbus-run-session --)
  elseif(ARG_KEYRING)
    list(APPEND emulator bash ${PROJECT_SOURCE_DIR}/tests/support/with-keyring.sh)
  elseif(ARG_NO_KEYRING)
    list(APPEND emulator bash ${PROJECT_SOURCE_DIR}/tests/support/with-keyring.sh --no-keyring)
  endif()
  if(emulator)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  # Properties with list values do not survive gtest_discover_tests' own
  # PROPERTIES argument, so a small include file sets them once the
  # discovered tests exist.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  set(properties ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${properties}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS [==[${ARG_LABELS}]==]\n"
    "    ENVIRONMENT [==[${env}]==]\n"
    "    TIMEOUT ${ARG_TIMEOUT})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()
