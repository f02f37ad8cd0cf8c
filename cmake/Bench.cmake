# Every benchmark may run itself in a private mount namespace with its own
# system logger on /dev/log (bench/PrivateLogger.h: the end-to-end run's
# namespace and sink), so the sink is built with it.
file(GLOB BV_BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
foreach(f ${BV_BENCH_SOURCES})
  get_filename_component(name ${f} NAME_WE)
  add_executable(${name} ${f})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE bv_driver_core bv_emulator benchmark::benchmark PkgConfig::SQLITE3)
  add_dependencies(${name} bv-syslog-sink)
  target_compile_definitions(${name} PRIVATE
    BV_NAMESPACE_SCRIPT="${PROJECT_SOURCE_DIR}/tests/e2e/namespace"
    BV_SYSLOG_SINK="$<TARGET_FILE:bv-syslog-sink>")
endforeach()

# The plug-in once more, carrying the stand-in images, for the plug-in load
# benchmark alone: never installed (the plug-in itself carries no stand-in).
add_library(bench_plugin_images MODULE $<TARGET_OBJECTS:bv_driver_objs> $<TARGET_OBJECTS:bv_firmware_standin>)
target_link_libraries(bench_plugin_images PRIVATE bv_driver_objs)
target_link_options(bench_plugin_images PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/driver.map
                    -Wl,--no-undefined)
add_dependencies(bench_PluginLoad bv_driver bench_plugin_images)
target_compile_definitions(bench_PluginLoad PRIVATE
  BV_DRIVER_SO="$<TARGET_FILE:bv_driver>"
  BV_DRIVER_IMAGES_SO="$<TARGET_FILE:bench_plugin_images>"
  BV_DEFAULT_CONFIG_FILE="${BV_DEFAULT_CONFIG_FILE}")
