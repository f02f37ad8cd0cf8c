# bv_require_headers stops the configure step naming each missing header and
# its package, and looks again at every configure step (neither a failed nor a
# passed check is kept in the cache). Run as
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
#         -DMAKE_PROGRAM=<its build program> -DCXX_COMPILER=<compiler> -P required_headers.cmake
# with the generator, build program and compiler of the build the test runs in:
# a machine need not have CMake's default generator.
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
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${build} -G ${GENERATOR}
                          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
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

# A package removed after a configure step that found its header: the next
# configure step of the same build tree stops again.
file(REMOVE ${include}/probe/other.h)
configure(rc err)
if(rc EQUAL 0)
  message(SEND_ERROR "the configure step passed after a header it found before was removed")
endif()
string(FIND "${err}" "<probe/other.h>: install the Debian package pkg-other" at)
if(at EQUAL -1 OR err MATCHES "pkg-absent")
  message(SEND_ERROR "the stop does not name only the removed header: ${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
