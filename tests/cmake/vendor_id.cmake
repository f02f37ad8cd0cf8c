# The vendor-id forms a packager copies from lsusb. Run as
#   cmake -DSOURCE_DIR=<tree> -P vendor_id.cmake              (the accepted forms)
#   cmake -DSOURCE_DIR=<tree> -DTEXT=<text> -P vendor_id.cmake (one reading, printed)
include(${SOURCE_DIR}/cmake/VendorId.cmake)

if(DEFINED TEXT)
  bv_read_vendor_id("${TEXT}" value)
  message(STATUS "vendor id ${value}")
  return()
endif()

# text, value it stands for
set(cases "2e8a" 11914 "0x2E8A" 11914 "2E8A" 11914 "0X2e8a" 11914 "1234" 4660 "0x1234" 4660
          "1050" 4176 "2109" 8457 "ffff" 65535 "0" 0 "8" 8)
set(failed 0)
while(cases)
  list(POP_FRONT cases text want)
  bv_read_vendor_id("${text}" got)
  if(NOT got EQUAL want)
    message(SEND_ERROR "'${text}' read as ${got}, wanted ${want}")
    set(failed 1)
  endif()
endwhile()

# Each refusal stops a configure step of its own with the message.
foreach(text "" "2e8a1" "0x" "12 34" "x1234" "0x-1" "4660d" "-1" "1234:8050")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} "-DTEXT=${text}" -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")  # CMake wraps long messages
  if(rc EQUAL 0)
    message(SEND_ERROR "'${text}' was accepted: ${out}")
  elseif(NOT err MATCHES "BV_USB_VENDOR_ID is '.*': give the vendor id as lsusb prints it, one to four hexadecimal digits")
    message(SEND_ERROR "'${text}' was refused without saying what is expected: ${err}")
  endif()
endforeach()
