enable_testing()

set(BV_TESTS_DIR ${PROJECT_SOURCE_DIR}/tests)

file(GLOB BV_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${BV_TESTS_DIR}/support/*.cpp)
add_library(bv_test_support STATIC ${BV_TEST_SUPPORT_SOURCES})
target_include_directories(bv_test_support PUBLIC ${BV_TESTS_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(bv_test_support PUBLIC bv_driver_core bv_emulator GTest::gtest GTest::gmock PkgConfig::SQLITE3)
if(TARGET bv_algokit_standin)
  add_dependencies(bv_test_support bv_algokit_standin)
  target_compile_definitions(bv_test_support PUBLIC BV_ALGOKIT_STANDIN="$<TARGET_FILE:bv_algokit_standin>")
endif()
# Debian's python3-cryptography-vectors keeps the files directly under the
# package folder; upstream's source tree nests them two levels deeper.
set(BV_VECTORS_DIR /usr/lib/python3/dist-packages/cryptography_vectors)
if(NOT EXISTS ${BV_VECTORS_DIR}/asymmetric AND EXISTS ${BV_VECTORS_DIR}/vectors/cryptography_vectors)
  set(BV_VECTORS_DIR ${BV_VECTORS_DIR}/vectors/cryptography_vectors)
endif()
target_compile_definitions(bv_test_support PUBLIC
  BV_VECTORS_DIR="${BV_VECTORS_DIR}"
  BV_SHARED_VECTORS_DIR="${PROJECT_SOURCE_DIR}/tests/vectors"
  BV_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")

# Tests run with the umockdev preload so that libusb meets the emulated
# modules; under the sanitizers their runtime must come first (GCC's is a
# shared library; clang links its own into every program).
set(BV_TEST_PRELOAD "libumockdev-preload.so.0")
if(BV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE BV_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(BV_TEST_PRELOAD "${BV_ASAN_RUNTIME}:${BV_TEST_PRELOAD}")
endif()
set(BV_TEST_ENV
  "LD_PRELOAD=${BV_TEST_PRELOAD}"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "BV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# One test program per folder of tests/ (the folders mirror src/); every
# *.cpp in the folder except fuzz targets belongs to it.
file(GLOB_RECURSE BV_ALL_TEST_SOURCES CONFIGURE_DEPENDS ${BV_TESTS_DIR}/*.cpp)
set(BV_TEST_DIRS "")
foreach(f ${BV_ALL_TEST_SOURCES})
  get_filename_component(d ${f} DIRECTORY)
  list(APPEND BV_TEST_DIRS ${d})
endforeach()
list(REMOVE_DUPLICATES BV_TEST_DIRS)

foreach(d ${BV_TEST_DIRS})
  file(RELATIVE_PATH rel ${BV_TESTS_DIR} ${d})
  if(rel MATCHES "^(support|e2e)(/|$)")
    continue()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/fuzz_[^/]*\\.cpp$")
  if(NOT srcs)
    continue()
  endif()
  string(REPLACE "/" "_" name "test_${rel}")
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE bv_test_support)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${BV_TEST_ENV}" TIMEOUT 600)
  if(EXISTS ${d}/RUN_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()

# The driver's in-process tests load the plug-in itself, give libbiometric a
# scratch sqlite database and collect the plug-in's syslog lines.
if(TARGET test_driver)
  add_dependencies(test_driver bv_driver)
  target_compile_definitions(test_driver PRIVATE BV_DRIVER_SO="$<TARGET_FILE:bv_driver>")
  target_link_options(test_driver PRIVATE
    -Wl,--export-dynamic-symbol=syslog -Wl,--export-dynamic-symbol=vsyslog
    -Wl,--export-dynamic-symbol=__syslog_chk -Wl,--export-dynamic-symbol=__vsyslog_chk
    -Wl,--export-dynamic-symbol=bio_sto_connect_db)
endif()

# End-to-end checks (the real framework daemon) register themselves.
if(EXISTS ${BV_TESTS_DIR}/e2e/CMakeLists.txt)
  add_subdirectory(${BV_TESTS_DIR}/e2e ${PROJECT_BINARY_DIR}/e2e)
endif()

# The library's layers hold (cmake/Targets.cmake): a source of a layer that
# includes a header of the layer above does not compile, while one that
# includes a header of its own layer does. Each probe is compiled with exactly
# the include roots a source of that layer gets.
set(BV_LAYER_PROBES ${PROJECT_BINARY_DIR}/layer_probes)
# bv_layer_probe(<layer target> <header of its own layer> <header of the layer above>)
function(bv_layer_probe layer own above)
  file(WRITE ${BV_LAYER_PROBES}/${layer}_own.cpp "#include \"${own}\"\nint main() { return 0; }\n")
  file(WRITE ${BV_LAYER_PROBES}/${layer}_climbs.cpp "#include \"${above}\"\nint main() { return 0; }\n")
  set(includes "-I$<JOIN:$<TARGET_PROPERTY:${layer},INTERFACE_INCLUDE_DIRECTORIES>,;-I>")
  add_test(NAME layers_${layer}_own
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only "${includes}" ${BV_LAYER_PROBES}/${layer}_own.cpp
           COMMAND_EXPAND_LISTS)
  add_test(NAME layers_${layer}_climbs
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only "${includes}" ${BV_LAYER_PROBES}/${layer}_climbs.cpp
           COMMAND_EXPAND_LISTS)
  # Failing for the right reason: the header of the layer above is not there.
  # GCC: "<header>: No such file"; clang: "'<header>' file not found".
  set_tests_properties(layers_${layer}_climbs PROPERTIES
                       PASS_REGULAR_EXPRESSION "${above}: No such file;'${above}' file not found")
endfunction()
bv_layer_probe(bv_commutil COSAPI/DeviceIo/CommUtility/CommBytes.h COSAPI/DeviceIo/DeviceIo.h)
bv_layer_probe(bv_deviceio COSAPI/DeviceIo/DeviceIo.h COSAPI/transport/COSReturnCode.h)
bv_layer_probe(bv_transport COSAPI/transport/ModuleExchange.h COSAPI/COSFeature.h)

# The README describes every key of the driver's configuration file and names
# the one path the driver reads it from; the install puts it at that path.
add_test(NAME readme_config_keys
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/devices/deviceConfig/readme_keys.sh ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND})
add_test(NAME install_config_path
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/devices/deviceConfig/install_config.sh ${CMAKE_COMMAND}
                 ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
# The README's "What the system drives" names every COS type of the factory
# table once: in the row of its family, or among the types without classes.
add_test(NAME readme_cos_types
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/devices/deviceConfig/readme_cos_types.sh ${PROJECT_SOURCE_DIR})

# BV_USB_VENDOR_ID is read as lsusb prints it (hexadecimal, 0x optional).
add_test(NAME vendor_id_forms
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/tests/cmake/vendor_id.cmake)

# A header that libbiometric's headers include but no installed package brings
# stops the configure step, naming the package.
add_test(NAME required_headers
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${PROJECT_BINARY_DIR}/required_headers
                 "-DGENERATOR=${CMAKE_GENERATOR}" -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
                 -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                 -P ${PROJECT_SOURCE_DIR}/tests/cmake/required_headers.cmake)
# The project's own configure step checks libbiometric's headers, at every run:
# with the headers hidden in a private mount namespace, the same build tree
# that configured before stops, naming both packages.
add_test(NAME required_headers_project
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/cmake/required_headers_project.sh ${CMAKE_COMMAND}
                 ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/required_headers_project "${CMAKE_GENERATOR}"
                 ${CMAKE_MAKE_PROGRAM} ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
set_tests_properties(required_headers_project PROPERTIES SKIP_RETURN_CODE 77)
