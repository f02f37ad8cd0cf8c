# bv_require_headers stops the configure step naming each missing header and
# its package, and looks again once the header is there (a failed check is not
# kept in the cache). Run as
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -P required_headers.cmake
set(project ${WORK_DIR}/project)
set(build ${WORK_DIR}/build)
set(include ${WORK_DIR}/include)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${project} ${include}/probe)
file(WRITE ${include}/probe/present.h "#pragma once\n")
file(WRITE ${project}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(required_headers LANGUAGES CXX)
include(${SOURCE_DIR}/cmake/RequiredHeaders.cmake)
bv_require_headers(FOR \"the probe's headers\" INCLUDES ${include}
                   HEADERS probe/present.h pkg-present probe/absent.h pkg-absent probe/other.h pkg-other)
")

function(configure out_rc out_err)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${build}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")  # CMake wraps long messages
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()

# Two headers missing: one stop that names both, with their packages, and not the present one.
configure(rc err)
if(rc EQUAL 0)
  message(SEND_ERROR "the configure step passed with two headers missing")
endif()
foreach(want "the probe's headers include headers that are not installed"
             "<probe/absent.h>: install the Debian package pkg-absent"
             "<probe/other.h>: install the Debian package pkg-other")
  string(FIND "${err}" "${want}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the stop does not say \"${want}\": ${err}")
  endif()
endforeach()
if(err MATCHES "pkg-present")
  message(SEND_ERROR "the stop names a header that is there: ${err}")
endif()

# The packages installed, the same build tree configures.
file(WRITE ${include}/probe/absent.h "#pragma once\n")
file(WRITE ${include}/probe/other.h "#pragma once\n")
configure(rc err)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "the configure step still stops once the headers are there: ${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
