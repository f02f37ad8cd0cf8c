find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)

if(NOT BV_FUZZ)
  pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
  pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
  # libbiometric's pkg-config file omits glib's flags; its header needs them.
  pkg_check_modules(BIOMETRIC REQUIRED IMPORTED_TARGET libbiometric glib-2.0)
  include(${CMAKE_CURRENT_LIST_DIR}/RequiredHeaders.cmake)
  bv_require_headers(FOR "libbiometric's headers (package libbiometric-dev)" INCLUDES ${BIOMETRIC_INCLUDE_DIRS}
                     HEADERS sqlite3.h libsqlite3-dev libfprint-2/fprint.h libfprint-2-dev)
endif()

if(BV_TESTS AND NOT BV_FUZZ)
  find_package(GTest REQUIRED)
endif()

# The emulated devices serve the tests and the benchmarks.
if((BV_TESTS OR BV_BENCH) AND NOT BV_FUZZ)
  pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0 glib-2.0 gobject-2.0)
endif()

if(BV_BENCH AND NOT BV_FUZZ)
  find_package(benchmark REQUIRED)
endif()

# Tests and benchmarks point the framework's feature store at a scratch sqlite file.
if((BV_TESTS OR BV_BENCH) AND NOT BV_FUZZ)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
endif()
