/*
 * Turns return codes into names, and device-layer or utility codes into COSAPI codes. Both name
 * lookups index a table by the code's distance from the first code of its range, so each table
 * must list its range in order without gaps. Compile-time checks hold each COSAPI entry to its
 * constant and the DeviceIo table's length to its range. OK is answered before any table is read.
 * A code outside a range, or a COSAPI entry whose flag is zero, gives "unknown error type".
 */
#include "COSAPI/transport/COSCommon.h"

#include <cstdio>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace {

struct CodeName {
    uint32_t code;
    const char *name;
    bool named;
};

// Each entry of the code list must carry the value of the COSAPI constant of its name; a list out
// of step stops the build.
#define X(n, v, f) static_assert((v) == COSAPI_##n, "code table out of step");
#include "COSAPI/transport/COSReturnCodes.def"
#undef X

// Indexed by code - COSAPI_FIRST_ERROR, so the entry for COSAPI_FIRST_ERROR is element 0 and the
// list's order must be the codes' order.
constexpr CodeName kCosCodes[] = {
#define X(n, v, f) {v, #n, (f) != 0},
#include "COSAPI/transport/COSReturnCodes.def"
#undef X
};

// Element i names DEVIO_UNKOWN + i, so DEVIO_UNKOWN itself gives "UNKOWN" and
// DEVIO_DEV_COMMUNICATE_INTER the last entry.
constexpr const char *kDeviceIoNames[] = {
    "UNKOWN",           "ARGUMENTBAD",   "COMMUNICATE_FAIL",   "3RD_LIB_LOAD_FAIL",  "3RD_LIB_INIT_FAIL",
    "BUFFER_TOO_SMALL", "HOST_MEMORY",   "CONNECT_FAIL",       "MUTEX_ERROR",        "CALL_NOT_SUPPORTED",
    "COMMAND_INVALID",  "RECEIVE_DATA_INVALID", "REGISTER_FAIL", "ENUM_FAIL",        "DEVNAME_TOO_LONG",
    "DEVNAME_PARSE_FAIL", "DEVTYPE_INVALID", "CRYPTO_FAIL",    "TIMEOUT",            "DEV_WAITING",
    "DEV_BUSY",         "PERMISSION_INVALID", "DEV_FUNC_INVALID", "DEV_COMMAND_FAIL", "DEV_COMMUNICATE_INTER",
};
static_assert(sizeof(kDeviceIoNames) / sizeof(kDeviceIoNames[0]) == DEVIO_DEV_COMMUNICATE_INTER - DEVIO_UNKOWN + 1,
              "DeviceIo name table out of step");

constexpr const char *kUnknown = "unknown error type";

}  // namespace

extern "C" {

const char *COSCommon_GetCOSReturnString(uint32_t code) {
    if (code == COSAPI_OK) return "OK";
    if (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR) return kUnknown;
    const CodeName &entry = kCosCodes[code - COSAPI_FIRST_ERROR];
    return entry.named ? entry.name : kUnknown;
}

const char *COSCommon_GetDeviceReturnString(uint32_t code) {
    if (code == DEVIO_OK) return "OK";
    if (code < DEVIO_UNKOWN || code > DEVIO_DEV_COMMUNICATE_INTER) return kUnknown;
    return kDeviceIoNames[code - DEVIO_UNKOWN];
}

// Codes without a case become COSAPI_UNKOWN, among them DEVIO_UNKOWN, DEVIO_DEV_COMMAND_FAIL and
// DEVIO_DEV_COMMUNICATE_INTER. Only DEVIO_TIMEOUT (to COSAPI_DEV_TIMEOUT) and
// DEVIO_CALL_NOT_SUPPORTED (to COSAPI_NOT_SUPPORTED) change name on the way.
uint32_t COSCommon_DeviceIoRetConvert(uint32_t code) {
    switch (code) {
        case DEVIO_OK: return COSAPI_OK;
        case DEVIO_ARGUMENTBAD: return COSAPI_ARGUMENTBAD;
        case DEVIO_COMMUNICATE_FAIL: return COSAPI_COMMUNICATE_FAIL;
        case DEVIO_3RD_LIB_LOAD_FAIL: return COSAPI_3RD_LIB_LOAD_FAIL;
        case DEVIO_3RD_LIB_INIT_FAIL: return COSAPI_3RD_LIB_INIT_FAIL;
        case DEVIO_BUFFER_TOO_SMALL: return COSAPI_BUFFER_TOO_SMALL;
        case DEVIO_HOST_MEMORY: return COSAPI_HOST_MEMORY;
        case DEVIO_CONNECT_FAIL: return COSAPI_CONNECT_FAIL;
        case DEVIO_MUTEX_ERROR: return COSAPI_MUTEX_ERROR;
        case DEVIO_CALL_NOT_SUPPORTED: return COSAPI_NOT_SUPPORTED;
        case DEVIO_COMMAND_INVALID: return COSAPI_COMMAND_INVALID;
        case DEVIO_RECEIVE_DATA_INVALID: return COSAPI_RECEIVE_DATA_INVALID;
        case DEVIO_REGISTER_FAIL: return COSAPI_REGISTER_FAIL;
        case DEVIO_ENUM_FAIL: return COSAPI_ENUM_FAIL;
        case DEVIO_DEVNAME_TOO_LONG: return COSAPI_DEVNAME_TOO_LONG;
        case DEVIO_DEVNAME_PARSE_FAIL: return COSAPI_DEVNAME_PARSE_FAIL;
        case DEVIO_DEVTYPE_INVALID: return COSAPI_DEVTYPE_INVALID;
        case DEVIO_CRYPTO_FAIL: return COSAPI_CRYPTO_FAIL;
        case DEVIO_TIMEOUT: return COSAPI_DEV_TIMEOUT;
        case DEVIO_DEV_WAITING: return COSAPI_DEV_WAITING;
        case DEVIO_DEV_BUSY: return COSAPI_DEV_BUSY;
        case DEVIO_PERMISSION_INVALID: return COSAPI_PERMISSION_INVALID;
        case DEVIO_DEV_FUNC_INVALID: return COSAPI_DEV_FUNC_INVALID;
        default: return COSAPI_UNKOWN;
    }
}

// Zero is success. Each listed value or closed range maps to one COSAPI code, the tests running in
// this order, and any value not listed gives COSAPI_UNKOWN.
uint32_t COSCommon_CommUtilRetConvert(uint32_t code) {
    if (code == 0) return COSAPI_OK;
    if (code == 0x80000002u) return COSAPI_ARGUMENTBAD;
    if (code >= 0x80000003u && code <= 0x80000008u) return COSAPI_MUTEX_ERROR;
    if (code == 0x80000009u) return COSAPI_NOT_SUPPORTED;
    if (code == 0x8000000Au) return COSAPI_HOST_MEMORY;
    if (code == 0x8000000Bu) return COSAPI_BUFFER_TOO_SMALL;
    if (code >= 0x8000000Cu && code <= 0x8000000Eu) return COSAPI_CRYPTO_FAIL;
    if (code >= 0x8000000Fu && code <= 0x80000012u) return COSAPI_MUTEX_ERROR;
    if (code >= 0x80000013u && code <= 0x8000001Bu) return COSAPI_CRYPTO_FAIL;
    return COSAPI_UNKOWN;
}

// A null tag or function name prints nothing and gives COSAPI_ARGUMENTBAD. The entry trace opens
// with a blank line and the exit trace ends with one, so a pair frames the traced function's own
// output.
uint32_t COSCommon_EntryStub(const char *tag, const char *function, int line) {
    if (!tag || !function) return COSAPI_ARGUMENTBAD;
    std::printf("\n%s: Enter %s, Line %d\n", tag, function, line);
    return COSAPI_OK;
}

uint32_t COSCommon_ExitStub(const char *tag, const char *function, int line) {
    if (!tag || !function) return COSAPI_ARGUMENTBAD;
    std::printf("%s: Exit %s, Line %d\n\n", tag, function, line);
    return COSAPI_OK;
}

}  // extern "C"
