# Reads the maker's USB vendor id as lsusb prints it ("ID vvvv:pppp"): one to
# four hexadecimal digits, either case, with or without 0x. "1234" is 0x1234,
# never decimal 1234. Anything else stops the configure step with a message
# that says what is expected.
function(bv_read_vendor_id text out)
  if(NOT "${text}" MATCHES "^(0[xX])?([0-9A-Fa-f][0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?)$")
    message(FATAL_ERROR "BV_USB_VENDOR_ID is '${text}': give the vendor id as lsusb prints it, "
                        "one to four hexadecimal digits with or without 0x (for example 2e8a or 0x2E8A)")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_2}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
