# A library's development headers may include headers of packages that its
# Debian package does not pull in (libbiometric-dev's include <sqlite3.h> and
# <libfprint-2/fprint.h>). Checking them here stops the configure step with the
# package to install, instead of the build stopping halfway on "No such file".
#
#   bv_require_headers(FOR <who includes them> INCLUDES <dir>...
#                      HEADERS <header> <Debian package> [<header> <Debian package>]...)
include(CheckIncludeFileCXX)

function(bv_require_headers)
  cmake_parse_arguments(arg "" "FOR" "INCLUDES;HEADERS" ${ARGN})
  set(CMAKE_REQUIRED_INCLUDES ${arg_INCLUDES})
  set(pairs ${arg_HEADERS})
  set(missing "")
  while(pairs)
    list(POP_FRONT pairs header package)
    string(MAKE_C_IDENTIFIER "BV_HAVE_${header}" found)
    # Looked for at every configure step, never taken from the cache: a package
    # installed since shows up, and so does one removed since.
    unset(${found} CACHE)
    check_include_file_cxx("${header}" ${found})
    if(NOT ${found})
      string(APPEND missing "\n  <${header}>: install the Debian package ${package}")
    endif()
    unset(${found} CACHE)
  endwhile()
  if(missing)
    message(FATAL_ERROR "${arg_FOR} include headers that are not installed:${missing}")
  endif()
endfunction()
