// Device-management commands of the fingerprint modules' command set (module
// packets: command byte and data out, status byte and data back), shared by
// the USB, serial and HID module families, and the module's system-information
// reply.
#pragma once

// Command bytes of the modules' device-management commands.
enum : unsigned char {
    SMODULE_INS_IMPORT_COMM_KEY = 0xB0,
    SMODULE_INS_GET_SESSION_MATERIAL = 0xB1,
    SMODULE_INS_FORMAT = 0xB2,
    SMODULE_INS_SM2_SIGN = 0xB4,
    SMODULE_INS_SET_COMM_KEY = 0xB5,
    SMODULE_INS_GET_ENROLL_COUNT = 0xB7,
    SMODULE_INS_READ_SYSTEM_INFO = 0xA1,
    SMODULE_INS_GET_SENSOR_ID = 0xA7,
    SMODULE_INS_GET_VERSION = 0xA9,
    SMODULE_INS_LED_ON = 0xF3,
    SMODULE_INS_LED_OFF = 0xF4,
    SMODULE_INS_GET_UNIQUE_ID = 0xFC,
    SMODULE_INS_TO_LOADER = 0xFD,
    SMODULE_INS_CLEAR_USER_COS = 0xFE,
};

// The reply of 0xA1 as the module sends it (at least 38 bytes).
struct _AutoModuleSysParam {
    unsigned char firmwareId[4];  // byte 0 is one lower than the family code
    unsigned char capacity;
    unsigned char firstIndex;
    unsigned char serialNumber[32];
};
static_assert(sizeof(_AutoModuleSysParam) == 38, "system information layout");
