find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
find_package(CURL REQUIRED)
find_library(PACPARSER_LIBRARY NAMES pacparser REQUIRED)
find_path(PACPARSER_INCLUDE_DIR pacparser.h REQUIRED)
add_library(pacparser::pacparser UNKNOWN IMPORTED)
set_target_properties(pacparser::pacparser PROPERTIES
  IMPORTED_LOCATION ${PACPARSER_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${PACPARSER_INCLUDE_DIR})

if(CONSOLE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(CONSOLE_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
if(CONSOLE_BUILD_GUI)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets UiTools WebEngineWidgets
    Multimedia DBus Test)
endif()
