// Reader of the firmware setup's user store ("/proc/bios_info") and the
// lookup of a user name by BIOS finger id.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The UEFI time record; a user record carries its first four bytes (the date).
typedef struct {
    uint16_t Year;
    uint8_t Month;
    uint8_t Day;
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
    uint8_t Pad1;
    uint32_t Nanosecond;
    int16_t TimeZone;
    uint8_t Daylight;
    uint8_t Pad2;
} EFI_TIME;

// Layout of the user-info file: a header, then fixed-size user records.
constexpr size_t kBiosInfoHeaderSize = 32;
constexpr size_t kBiosUserRecordSize = 512;
constexpr size_t kBiosUserCount = 10;
constexpr size_t kBiosInfoFileSize = kBiosInfoHeaderSize + kBiosUserCount * kBiosUserRecordSize;  // 5152
constexpr size_t kBiosUserNameSize = 32;
constexpr size_t kBiosUserBlockSize = 128;
// The first records are always in use; the others only when flagged.
constexpr size_t kBiosFixedUserCount = 3;
// Flag bits of a record carried into _USER_INFO::flags; kBiosUserInUse marks a record in use.
constexpr uint8_t kBiosUserFlag4 = 0x10;
constexpr uint8_t kBiosUserInUse = 0x20;

// One user record of the firmware setup.
typedef struct _USER_INFO {
    char userName[kBiosUserNameSize + 1];     // NUL-terminated even when the name fills all 32 bytes
    char block[kBiosUserBlockSize + 1];       // carried, not interpreted; NUL-terminated
    EFI_TIME date;                            // year, month and day; the rest zero
    uint32_t value;                           // carried as is
    uint8_t flags;                            // bits 4 and 5 of the record's flags byte
    uint8_t bioId;                            // the BIOS finger id bound to the user
} _USER_INFO;

// Results of get_bios_user_info and parse_bios_user_info.
constexpr int kBiosInfoOk = 0;
constexpr int kBiosInfoNoMemory = 1;
constexpr int kBiosInfoOpenFailed = 2;
constexpr int kBiosInfoReadFailed = 3;
constexpr int kBiosInfoBadArgument = 4;

// Fills users[0..count-1] with the records taken from the file, in file
// order: the first three, then each further record flagged in use. Only
// records that lie wholly within the bytes read are taken, so a truncated
// file yields fewer. Every pointer of `users` must point to a record.
// Returns kBiosInfoOk, kBiosInfoOpenFailed (after four attempts a second
// apart), kBiosInfoReadFailed or kBiosInfoNoMemory.
int get_bios_user_info(_USER_INFO *users[kBiosUserCount], size_t *count);

// The same selection over `length` bytes already read from the file.
int parse_bios_user_info(const unsigned char *data, size_t length, _USER_INFO *users[kBiosUserCount],
                         size_t *count);

// The user name bound to a BIOS finger id and the serial number every BIOS
// finger carries (16 bytes 0x30..0x3F). Returns 0 (COSAPI_OK),
// COSAPI_DEV_DATA_NOT_FOUND when no record has the id, COSAPI_FILE_NOT_FOUND
// when the file cannot be opened or read, COSAPI_HOST_MEMORY, or COSAPI_UNKOWN.
uint32_t get_user_name_and_sn_by_bio_id(uint8_t bioId, std::string &userName, std::vector<unsigned char> &sn);

// Day number of a date: local midnight of the day (daylight saving off) in
// seconds since the epoch, as a 32-bit value, divided by 86400, plus 2.
int get_days(EFI_TIME time);
