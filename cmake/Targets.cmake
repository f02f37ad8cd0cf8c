set(BV_SRC ${PROJECT_SOURCE_DIR}/src)

# ---- device library (COSAPI) -------------------------------------------------
file(GLOB_RECURSE BV_COSAPI_SOURCES CONFIGURE_DEPENDS ${BV_SRC}/COSAPI/*.cpp)
add_library(bv_cosapi STATIC ${BV_COSAPI_SOURCES})
target_include_directories(bv_cosapi PUBLIC ${BV_SRC})
target_compile_options(bv_cosapi PRIVATE -fvisibility=hidden)
target_compile_definitions(bv_cosapi PUBLIC BV_USB_VENDOR_ID=${BV_USB_VENDOR_ID})
target_link_libraries(bv_cosapi PUBLIC PkgConfig::LIBUSB PkgConfig::LIBCRYPTO Threads::Threads ${CMAKE_DL_LIBS})

if(BV_FUZZ)
  include(cmake/Fuzz.cmake)
  return()
endif()

# ---- driver plug-in ----------------------------------------------------------
file(GLOB BV_DRIVER_TOP_SOURCES CONFIGURE_DEPENDS ${BV_SRC}/*.cpp)
file(GLOB_RECURSE BV_DRIVER_DEVICE_SOURCES CONFIGURE_DEPENDS ${BV_SRC}/devices/*.cpp)
add_library(bv_driver_objs OBJECT ${BV_DRIVER_TOP_SOURCES} ${BV_DRIVER_DEVICE_SOURCES})
target_compile_options(bv_driver_objs PRIVATE -fvisibility=hidden)
target_link_libraries(bv_driver_objs PUBLIC bv_cosapi PkgConfig::CJSON PkgConfig::DBUS PkgConfig::BIOMETRIC)

# The internals of the driver, for tests that link them directly.
add_library(bv_driver_core STATIC $<TARGET_OBJECTS:bv_driver_objs>)
target_link_libraries(bv_driver_core PUBLIC bv_driver_objs)

# The plug-in the framework loads: exports ops_configure alone.
add_library(bv_driver SHARED $<TARGET_OBJECTS:bv_driver_objs>)
set_target_properties(bv_driver PROPERTIES OUTPUT_NAME brintavel-k730r)
target_link_libraries(bv_driver PRIVATE bv_driver_objs)
target_link_options(bv_driver PRIVATE -Wl,--version-script=${BV_SRC}/driver.map -Wl,--no-undefined)
set_property(TARGET bv_driver APPEND PROPERTY LINK_DEPENDS ${BV_SRC}/driver.map)

# ---- emulated devices and platform stand-ins ----------------------------------
# Each emulator/tools/<name>.cpp is a program of its own (bv_x_y.cpp -> bv-x-y).
file(GLOB_RECURSE BV_EMULATOR_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/emulator/*.cpp)
list(FILTER BV_EMULATOR_SOURCES EXCLUDE REGEX "/emulator/tools/")
list(FILTER BV_EMULATOR_SOURCES EXCLUDE REGEX "/emulator/algokit/")
if(BV_EMULATOR_SOURCES AND (BV_TESTS OR BV_BENCH))
  add_library(bv_emulator STATIC ${BV_EMULATOR_SOURCES})
  target_include_directories(bv_emulator PUBLIC ${PROJECT_SOURCE_DIR})
  # The emulated disks register themselves in the device library's DeviceIo registry.
  target_link_libraries(bv_emulator PUBLIC bv_cosapi PkgConfig::LIBCRYPTO PkgConfig::UMOCKDEV Threads::Threads)
  file(GLOB BV_EMULATOR_TOOLS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/emulator/tools/*.cpp)
  foreach(f ${BV_EMULATOR_TOOLS})
    get_filename_component(name ${f} NAME_WE)
    string(REPLACE "_" "-" name ${name})
    add_executable(${name} ${f})
    target_link_libraries(${name} PRIVATE bv_emulator)
  endforeach()
  # The login manager stand-in speaks on the system bus.
  target_link_libraries(bv-login-manager PRIVATE PkgConfig::DBUS)
else()
  add_library(bv_emulator INTERFACE)
endif()

# The stand-in algorithm kit: a shared library of its own that only tests load,
# by path. Never linked into the driver or installed with it.
file(GLOB BV_ALGOKIT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/emulator/algokit/*.cpp)
if(BV_ALGOKIT_SOURCES AND BV_TESTS)
  add_library(bv_algokit_standin MODULE ${BV_ALGOKIT_SOURCES})
  set_target_properties(bv_algokit_standin PROPERTIES OUTPUT_NAME bvalgokit-standin)
  target_include_directories(bv_algokit_standin PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(bv_algokit_standin PRIVATE -fvisibility=hidden)
  target_link_libraries(bv_algokit_standin PRIVATE PkgConfig::LIBCRYPTO)
endif()

if(BV_TESTS)
  include(cmake/Tests.cmake)
endif()
if(BV_BENCH)
  include(cmake/Bench.cmake)
endif()
