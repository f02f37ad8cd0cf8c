file(GLOB BV_BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
foreach(f ${BV_BENCH_SOURCES})
  get_filename_component(name ${f} NAME_WE)
  add_executable(${name} ${f})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE bv_driver_core bv_emulator benchmark::benchmark PkgConfig::SQLITE3)
endforeach()

# The logging benchmark runs itself in a private mount namespace with its own
# system logger on /dev/log (the end-to-end run's namespace and sink).
if(TARGET bench_CommLog)
  add_dependencies(bench_CommLog bv-syslog-sink)
  target_compile_definitions(bench_CommLog PRIVATE
    BV_NAMESPACE_SCRIPT="${PROJECT_SOURCE_DIR}/tests/e2e/namespace"
    BV_SYSLOG_SINK="$<TARGET_FILE:bv-syslog-sink>")
endif()
