# libFuzzer targets: every tests/**/fuzz_<name>.cpp, built with clang against
# the device library only. Each target's corpus is tests/**/corpus/<name>/.
file(GLOB_RECURSE BV_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz_*.cpp)
target_compile_options(bv_cosapi PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
foreach(f ${BV_FUZZ_SOURCES})
  get_filename_component(name ${f} NAME_WE)
  add_executable(${name} ${f})
  target_link_libraries(${name} PRIVATE bv_cosapi)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
