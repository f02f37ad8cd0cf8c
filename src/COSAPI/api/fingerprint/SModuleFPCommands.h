// Fingerprint commands of the modules' command set (module packets: command
// byte and data out, status byte and data back), and the 64-byte finger record
// of the record-table modules.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Command bytes of the modules' fingerprint operations.
enum : unsigned char {
    SMODULE_INS_DELETE_RANGE = 0x0C,
    SMODULE_INS_DELETE_ALL = 0x0D,
    SMODULE_INS_READ_INDEX_TABLE_BIOS = 0x1E,
    SMODULE_INS_READ_INDEX_TABLE = 0x1F,
    SMODULE_INS_CAPTURE_START = 0x20,
    SMODULE_INS_GET_IMAGE = 0x21,
    SMODULE_INS_CAPTURE_FRAME = 0x22,
    SMODULE_INS_ENROLL_START = 0x31,
    SMODULE_INS_VERIFY_RANGE = 0x32,
    SMODULE_INS_VERIFY_LIST = 0x33,
    SMODULE_INS_CALIBRATE = 0x40,
    SMODULE_INS_SENSOR_IMAGE_0 = 0x43,
    SMODULE_INS_SENSOR_IMAGE_1 = 0x44,
    SMODULE_INS_SENSOR_IMAGE_2 = 0x45,
    SMODULE_INS_GET_SENSOR_CONFIG = 0x46,
    SMODULE_INS_SET_SENSOR_CONFIG = 0x47,
    SMODULE_INS_COMPARE_RECORDS = 0xA3,
    SMODULE_INS_WRITE_UUID_RECORDS = 0xA5,
    SMODULE_INS_READ_UUID_RECORDS = 0xA6,
    SMODULE_INS_SDCP_CONNECT = 0xD1,
    SMODULE_INS_SDCP_RECONNECT = 0xD2,
    SMODULE_INS_SDCP_ENROLL_BEGIN = 0xD3,
    SMODULE_INS_SDCP_ENROLL_COMMIT = 0xD4,
    SMODULE_INS_SDCP_IDENTIFY_CONFIRM = 0xD6,
    SMODULE_INS_SDCP_GET_FP_LIST = 0xD7,
    SMODULE_INS_GET_STATUS = 0xF1,
    SMODULE_INS_ABORT = 0xF2,
};

// One finger record of a module's record table; the same 64 bytes in host
// memory and on the module. The record of finger index i lies at byte offset
// 64 x i of the table.
struct _UUIDRecord {
    unsigned char reserved;      // 0
    unsigned char index[2];      // finger index, little-endian
    unsigned char idLength;      // identifier bytes that follow (32 in the records the host makes)
    unsigned char identifier[60];

    uint16_t fingerIndex() const { return static_cast<uint16_t>(index[0] | index[1] << 8); }
    void setFingerIndex(uint16_t value) {
        index[0] = static_cast<unsigned char>(value);
        index[1] = static_cast<unsigned char>(value >> 8);
    }
};
static_assert(sizeof(_UUIDRecord) == 64, "finger record layout");

constexpr size_t UUID_RECORD_SIZE = sizeof(_UUIDRecord);
// Identifier length of the records the host makes.
constexpr size_t UUID_IDENTIFIER_LENGTH = 32;
// The identifier of a default record: every byte this value.
constexpr unsigned char UUID_DEFAULT_IDENTIFIER_BYTE = 0x33;
// The highest finger index the table's 16-bit byte offsets reach.
constexpr uint64_t UUID_MAX_INDEX = 1023;

// What the list operations of the match-on-chip modules answer when the
// caller's array is too short; the count argument then holds the number needed.
constexpr uint32_t COSAPI_FPLIST_TOO_SHORT = 0xFFFFFFFFu;
