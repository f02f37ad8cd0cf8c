/*
 * Reads the firmware setup's user store and turns its fixed-size records into _USER_INFO values.
 * get_bios_user_info opens the file with retries, reads it whole into a zeroed buffer and hands
 * the bytes to parse_bios_user_info, which copies the selected records into the caller's slots.
 * get_user_name_and_sn_by_bio_id builds those slots on its own stack and searches them for a
 * finger id. get_days separately turns a record's date into a day count.
 */
#include "devices/deviceConfig/bios_info/user_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommTime.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_log.h"
#include "bvbio_paths.h"

namespace {

// Offsets of the fields within one user record.
constexpr size_t kNameOffset = 0;
// The block spans 32 to 160, so the bytes from 160 to the date at 196 are skipped, as are those
// between the later fields.
constexpr size_t kBlockOffset = 32;
constexpr size_t kDateOffset = 196;
constexpr size_t kValueOffset = 228;
constexpr size_t kFlagsOffset = 233;
constexpr size_t kBioIdOffset = 236;

// Four opens mean at most three one-second sleeps, since no sleep follows the last attempt.
constexpr int kOpenAttempts = 4;
constexpr int kOpenRetryMilliseconds = 1000;

// The serial number every BIOS finger is given.
constexpr unsigned char kBiosFingerSn[16] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                                             0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// Multi-byte fields are little-endian: bytes 34 12 give 0x1234.
uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void copyRecord(const unsigned char *record, _USER_INFO *user) {
    std::memset(user, 0, sizeof *user);
    // The fields may fill their whole width without a NUL; the copies keep one.
    std::memcpy(user->userName, record + kNameOffset, kBiosUserNameSize);
    user->userName[kBiosUserNameSize] = '\0';
    std::memcpy(user->block, record + kBlockOffset, kBiosUserBlockSize);
    user->block[kBiosUserBlockSize] = '\0';
    user->date.Year = le16(record + kDateOffset);
    user->date.Month = record[kDateOffset + 2];
    user->date.Day = record[kDateOffset + 3];
    user->value = le32(record + kValueOffset);
    // Only bits 4 and 5 of the flags byte are kept; every other bit is dropped.
    user->flags = record[kFlagsOffset] & (kBiosUserFlag4 | kBiosUserInUse);
    user->bioId = record[kBioIdOffset];
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

}  // namespace

int parse_bios_user_info(const unsigned char *data, size_t length, _USER_INFO *users[kBiosUserCount],
                         size_t *count) {
    // A null data pointer is allowed only with zero length, which yields no records.
    if ((!data && length) || !users || !count) return kBiosInfoBadArgument;
    for (size_t i = 0; i < kBiosUserCount; ++i) {
        // Every slot is checked first, because any of them may be filled.
        if (!users[i]) return kBiosInfoBadArgument;
    }
    size_t taken = 0;
    for (size_t i = 0; i < kBiosUserCount; ++i) {
        // For a 1056-byte read, records 0 and 1 fit; record 2 would start at 1056, where nothing
        // remains, so the loop stops there.
        const size_t offset = kBiosInfoHeaderSize + i * kBiosUserRecordSize;
        // A record the file did not hold in full is not a record.
        if (length < offset || length - offset < kBiosUserRecordSize) break;
        const unsigned char *record = data + offset;
        // Records 0 to 2 are taken whatever their flags, later ones only with the in-use bit set.
        // Skipped records leave no gap: slots are filled densely in file order.
        if (i >= kBiosFixedUserCount && !(record[kFlagsOffset] & kBiosUserInUse)) continue;
        copyRecord(record, users[taken++]);
    }
    *count = taken;
    return kBiosInfoOk;
}

int get_bios_user_info(_USER_INFO *users[kBiosUserCount], size_t *count) {
    try {
        if (!users || !count) return kBiosInfoBadArgument;
        const std::string file = bvbio::path(bvbio::paths::kBiosInfoFile);
        std::unique_ptr<FILE, FileCloser> f;
        // The opened file is owned by f and closed by FileCloser on every return path.
        for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
            f.reset(std::fopen(file.c_str(), "rb"));
            if (f) break;
            if (attempt < kOpenAttempts) {
                BVBIO_LOG("cannot open %s!, try again", file.c_str());
                CommUtil_Sleep(kOpenRetryMilliseconds);
            }
        }
        if (!f) {
            BVBIO_LOG("cannot open %s! out of try number", file.c_str());
            CommUtil_RecLog(BVBIO_LOG_TAG, 1, __FILE__, __func__, __LINE__, "kylin-user-auth: cannot open %s!",
                            file.c_str());
            return kBiosInfoOpenFailed;
        }

        // The trailing () zero-fills the buffer, and nothrow turns a failed allocation into the
        // null check below rather than an exception.
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBiosInfoFileSize]());
        if (!buffer) return kBiosInfoNoMemory;
        // Files under /proc may hand out their contents in pieces.
        size_t length = 0;
        while (length < kBiosInfoFileSize) {
            size_t n = std::fread(buffer.get() + length, 1, kBiosInfoFileSize - length, f.get());
            length += n;
            // fread returns 0 at end of file or on an error, and ferror below tells which. A file
            // shorter than 5152 bytes is not an error; it simply yields fewer records.
            if (n == 0) break;
        }
        if (std::ferror(f.get())) {
            CommUtil_RecLog(BVBIO_LOG_TAG, 1, __FILE__, __func__, __LINE__, "kylin-user-auth: cannot read %s!",
                            file.c_str());
            return kBiosInfoReadFailed;
        }
        // The file is closed before parsing, since the bytes are already in memory.
        f.reset();
        return parse_bios_user_info(buffer.get(), length, users, count);
    } catch (const std::bad_alloc &) {
        return kBiosInfoNoMemory;
    }
}

uint32_t get_user_name_and_sn_by_bio_id(uint8_t bioId, std::string &userName, std::vector<unsigned char> &sn) {
    try {
        // users[i] points at records[i], and slots are filled in order, so the first count entries
        // of records hold the results.
        _USER_INFO records[kBiosUserCount];
        _USER_INFO *users[kBiosUserCount];
        for (size_t i = 0; i < kBiosUserCount; ++i) users[i] = &records[i];
        size_t count = 0;
        const int rv = get_bios_user_info(users, &count);
        // Both the open and the read failure are reported as COSAPI_FILE_NOT_FOUND; any other
        // code, such as a bad argument, becomes COSAPI_UNKOWN.
        switch (rv) {
            case kBiosInfoOk: break;
            case kBiosInfoNoMemory: return COSAPI_HOST_MEMORY;
            case kBiosInfoOpenFailed:
            case kBiosInfoReadFailed: return COSAPI_FILE_NOT_FOUND;
            default: return COSAPI_UNKOWN;
        }
        // The first record with the id wins, so a later record with the same id is never reached.
        for (size_t i = 0; i < count; ++i) {
            BVBIO_LOG("UserName: %s, BioId: %d", records[i].userName, records[i].bioId);
            if (records[i].bioId != bioId) continue;
            userName.assign(records[i].userName);
            // The serial number is the same constant for every finger and is not read from the
            // file.
            sn.assign(kBiosFingerSn, kBiosFingerSn + sizeof kBiosFingerSn);
            return COSAPI_OK;
        }
        return COSAPI_DEV_DATA_NOT_FOUND;
    } catch (const std::bad_alloc &) {
        return COSAPI_HOST_MEMORY;
    }
}

int get_days(EFI_TIME time) {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_year = static_cast<int>(time.Year) - 1900;
    t.tm_mon = static_cast<int>(time.Month) - 1;
    // mktime normalises out-of-range fields, so a month or day of 0 still yields a time instead of
    // an error.
    t.tm_mday = time.Day;
    t.tm_isdst = 0;
    const int32_t seconds = static_cast<int32_t>(std::mktime(&t));
    // Integer division truncates toward zero, so dates before the epoch round toward it; mktime's
    // failure value -1 maps to day 2.
    return seconds / 86400 + 2;
}
