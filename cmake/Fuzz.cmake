# libFuzzer targets: every tests/**/fuzz_<name>.cpp, built with clang against
# the device library only. Each target's corpus is tests/**/corpus/<name>/.
# Targets under tests/devices/ and tests/driver/ fuzz driver parsers and also
# get the driver sources they need (fixed paths, configuration records, the
# database finger record) with cJSON.
# A finding of UndefinedBehaviorSanitizer ends the target as AddressSanitizer's
# do: an input that reaches undefined behaviour is a crash, not a line in the log.
file(GLOB_RECURSE BV_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz_*.cpp)
set(BV_FUZZ_SANITIZE_FATAL -fno-sanitize-recover=undefined)
target_compile_options(bv_cosapi PRIVATE -fsanitize=fuzzer-no-link,address,undefined ${BV_FUZZ_SANITIZE_FATAL})

pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
file(GLOB_RECURSE BV_FUZZ_DRIVER_SOURCES CONFIGURE_DEPENDS ${BV_SRC}/devices/deviceConfig/*.cpp)
add_library(bv_fuzz_driver STATIC ${BV_SRC}/bvbio_paths.cpp ${BV_SRC}/bvbio_db_record.cpp ${BV_FUZZ_DRIVER_SOURCES}
  ${BV_SRC}/bvbio_feature_text.cpp ${BV_SRC}/devices/BusSignalMonitor.cpp
  ${BV_SRC}/devices/FingerStorage.cpp ${BV_SRC}/devices/firmware/FirmwareVersion.cpp)
target_link_libraries(bv_fuzz_driver PUBLIC bv_cosapi PkgConfig::CJSON PkgConfig::DBUS)
target_compile_options(bv_fuzz_driver PRIVATE -fsanitize=fuzzer-no-link,address,undefined ${BV_FUZZ_SANITIZE_FATAL})

# The stand-in algorithm kit of the tests, which the match-on-host targets load by path.
file(GLOB BV_FUZZ_ALGOKIT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/emulator/algokit/*.cpp)
add_library(bv_fuzz_algokit MODULE ${BV_FUZZ_ALGOKIT_SOURCES})
set_target_properties(bv_fuzz_algokit PROPERTIES OUTPUT_NAME bvalgokit-standin)
target_include_directories(bv_fuzz_algokit PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(bv_fuzz_algokit PRIVATE -fvisibility=hidden)
target_link_libraries(bv_fuzz_algokit PRIVATE PkgConfig::LIBCRYPTO)

foreach(f ${BV_FUZZ_SOURCES})
  get_filename_component(name ${f} NAME_WE)
  add_executable(${name} ${f})
  # Targets share the fake devices of tests/ ("tests/...").
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
  if(rel MATCHES "^tests/(devices|driver)/")
    target_link_libraries(${name} PRIVATE bv_fuzz_driver)
  else()
    target_link_libraries(${name} PRIVATE bv_cosapi)
  endif()
  if(rel MATCHES "/moh/")
    target_compile_definitions(${name} PRIVATE BV_ALGOKIT_STANDIN="$<TARGET_FILE:bv_fuzz_algokit>")
    add_dependencies(${name} bv_fuzz_algokit)
  endif()
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined ${BV_FUZZ_SANITIZE_FATAL})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined ${BV_FUZZ_SANITIZE_FATAL})
endforeach()
