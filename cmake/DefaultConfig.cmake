# The driver's default configuration for the maker's module: the USB ids take
# the vendor id from BV_USB_VENDOR_ID and the product ids 0x8050 to 0x805F.
# Written to <build>/data/brintavel-k730r.json; the demo installs it and the
# tests parse it.
include(${CMAKE_CURRENT_LIST_DIR}/VendorId.cmake)
bv_read_vendor_id("${BV_USB_VENDOR_ID}" _bv_vid_value)

function(_bv_hex4 value out)
  math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" hex "${hex}")
  string(TOUPPER "${hex}" hex)
  string(LENGTH "${hex}" n)
  while(n LESS 4)
    set(hex "0${hex}")
    math(EXPR n "${n} + 1")
  endwhile()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

_bv_hex4(${_bv_vid_value} _bv_vid_text)
set(BV_CONFIG_USB_ID_TABLE "")
foreach(_bv_pid RANGE 32848 32863)  # 0x8050 .. 0x805F
  _bv_hex4(${_bv_pid} _bv_pid_text)
  if(BV_CONFIG_USB_ID_TABLE)
    string(APPEND BV_CONFIG_USB_ID_TABLE ", ")
  endif()
  string(APPEND BV_CONFIG_USB_ID_TABLE
    "{\n\t\t\t\"vid\":\t\"${_bv_vid_text}\",\n\t\t\t\"pid\":\t\"${_bv_pid_text}\",\n"
    "\t\t\t\"description\":\t\"Brintavel K730R fingerprint module\"\n\t\t}")
endforeach()

set(BV_DEFAULT_CONFIG_FILE ${PROJECT_BINARY_DIR}/data/brintavel-k730r.json)
configure_file(${PROJECT_SOURCE_DIR}/data/brintavel-k730r.json.in ${BV_DEFAULT_CONFIG_FILE} @ONLY)
