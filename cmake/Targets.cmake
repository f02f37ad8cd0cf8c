set(BV_SRC ${PROJECT_SOURCE_DIR}/src)

# ---- device library (COSAPI): one static library per layer --------------------
# From the bottom: bv_commutil (DeviceIo/CommUtility/), bv_deviceio (DeviceIo/),
# bv_transport (transport/), bv_cosapi (the API objects, cores and facade:
# everything else under COSAPI/). Each links only the one below it and
# compiles against an include root of its own layer and those below: a tree
# under <build>/layers/ whose symbolic links lead to its folders of src/. An
# include that climbs a layer finds no header there and fails the build; the
# layer tests of cmake/Tests.cmake check that it does.
set(BV_COSAPI_DIR ${BV_SRC}/COSAPI)
set(BV_LAYER_ROOT ${PROJECT_BINARY_DIR}/layers)

# bv_layer(<target> <folder under COSAPI/> <sources> [<layer below>])
function(bv_layer target folder sources below)
  get_filename_component(parent ${BV_LAYER_ROOT}/${target}/COSAPI/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${BV_COSAPI_DIR}/${folder} ${BV_LAYER_ROOT}/${target}/COSAPI/${folder} SYMBOLIC)
  add_library(${target} STATIC ${${sources}})
  target_include_directories(${target} PUBLIC ${BV_LAYER_ROOT}/${target})
  target_compile_options(${target} PRIVATE -fvisibility=hidden)
  if(below)
    target_link_libraries(${target} PUBLIC ${below})
  endif()
  if(BV_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endif()
endfunction()

file(GLOB_RECURSE BV_COMMUTIL_SOURCES CONFIGURE_DEPENDS ${BV_COSAPI_DIR}/DeviceIo/CommUtility/*.cpp)
file(GLOB BV_DEVICEIO_SOURCES CONFIGURE_DEPENDS ${BV_COSAPI_DIR}/DeviceIo/*.cpp)
file(GLOB_RECURSE BV_TRANSPORT_SOURCES CONFIGURE_DEPENDS ${BV_COSAPI_DIR}/transport/*.cpp)
file(GLOB BV_API_TOP_SOURCES CONFIGURE_DEPENDS ${BV_COSAPI_DIR}/*.cpp)
file(GLOB_RECURSE BV_API_FAMILY_SOURCES CONFIGURE_DEPENDS ${BV_COSAPI_DIR}/api/*.cpp)
set(BV_API_SOURCES ${BV_API_TOP_SOURCES} ${BV_API_FAMILY_SOURCES})

bv_layer(bv_commutil DeviceIo/CommUtility BV_COMMUTIL_SOURCES "")
target_link_libraries(bv_commutil PUBLIC PkgConfig::LIBCRYPTO Threads::Threads)
bv_layer(bv_deviceio DeviceIo BV_DEVICEIO_SOURCES bv_commutil)
target_compile_definitions(bv_deviceio PUBLIC BV_USB_VENDOR_ID=${_bv_vid_value})
target_link_libraries(bv_deviceio PUBLIC PkgConfig::LIBUSB)
bv_layer(bv_transport transport BV_TRANSPORT_SOURCES bv_deviceio)
# The top layer sees the whole tree, as the driver and the tests above it do.
add_library(bv_cosapi STATIC ${BV_API_SOURCES})
target_include_directories(bv_cosapi PUBLIC ${BV_SRC})
target_compile_options(bv_cosapi PRIVATE -fvisibility=hidden)
target_link_libraries(bv_cosapi PUBLIC bv_transport ${CMAKE_DL_LIBS})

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
target_link_options(bv_driver PRIVATE -Wl,--version-script=${BV_SRC}/driver.map)
# Every symbol the plug-in needs is resolved when it is linked. Clang links the
# sanitizer runtimes into executables only, so a sanitized plug-in of clang
# leaves their symbols to the program that loads it.
if(NOT (BV_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  target_link_options(bv_driver PRIVATE -Wl,--no-undefined)
endif()
set_property(TARGET bv_driver APPEND PROPERTY LINK_DEPENDS ${BV_SRC}/driver.map)

# ---- installing -----------------------------------------------------------------
# `cmake --install` puts the plug-in where the framework's drivers live and its
# default configuration where the driver reads it; nothing else (no stand-in,
# emulator, tool or test program) is installed. Each is a component of its own
# (`--component plugin`, `--component config`), so a package can stage the
# configuration apart from the plug-in.
include(GNUInstallDirs)
set(BV_INSTALL_DRIVER_DIR "${CMAKE_INSTALL_LIBDIR}/biometric-authentication/drivers" CACHE STRING
    "Where the plug-in is installed (relative to the prefix, or absolute)")
install(TARGETS bv_driver LIBRARY DESTINATION ${BV_INSTALL_DRIVER_DIR} COMPONENT plugin)

# The driver reads its configuration at one fixed path, kConfigFile of
# src/bvbio_paths.h; the default configuration is installed at exactly that
# path (folder and name taken from the header), so there is nothing to set.
if(DEFINED CACHE{BV_INSTALL_CONFIG_DIR})
  message(WARNING "BV_INSTALL_CONFIG_DIR is not a setting: the configuration goes where the driver reads it")
  unset(BV_INSTALL_CONFIG_DIR CACHE)
endif()
file(STRINGS ${BV_SRC}/bvbio_paths.h _bv_config_path REGEX "kConfigFile\\[\\] = \"")
if(NOT _bv_config_path MATCHES "\"(/[^\"]*[^/\"])/+([^/\"]+)\"")
  message(FATAL_ERROR "cannot read the configuration path (kConfigFile) from src/bvbio_paths.h")
endif()
set(BV_CONFIG_INSTALL_DIR "${CMAKE_MATCH_1}")
set(BV_CONFIG_INSTALL_NAME "${CMAKE_MATCH_2}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BV_SRC}/bvbio_paths.h)
install(FILES ${BV_DEFAULT_CONFIG_FILE} DESTINATION ${BV_CONFIG_INSTALL_DIR} RENAME ${BV_CONFIG_INSTALL_NAME}
        COMPONENT config)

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
