/*
 * Implements the fingerprint disks' lock, unlock, lock-state, LUN-table read and Type2 LUN-table
 * write on DiskAPI_VendorDisk's helpers. Every operation except getSectorSize and getPartitionInfo
 * runs checks() first, then validates its area argument, then gives applyLockRule a rule built by
 * ruleFor (selector, lock-sector operation) plus a key, or reads through lockStatus. The base uses
 * key(), while Type2's table write and Type3's locks use transportKey().
 */
#include "COSAPI/api/disk/DiskAPI_FPDiskBase.h"

#include <cstring>

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

namespace {

// A LUN table is an 8-byte head whose last byte holds the entry count, followed by 24-byte
// entries.
constexpr size_t kLunTableHead = 8;
constexpr size_t kLunEntry = 24;

constexpr unsigned char kUnlockArea1 = 0x01;
}  // namespace

DiskAPI_FPDiskBase::DiskAPI_FPDiskBase(BaseAPIEx_VeskBV *transport, bool channelKey)
    : DiskAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), channelKey) {}

DiskAPI_FPDiskBase::~DiskAPI_FPDiskBase() = default;

uint32_t DiskAPI_FPDiskBase::getSectorSize(void *, void *, size_t *size) {
    return sectorSize(size);
}

uint32_t DiskAPI_FPDiskBase::lockDisk(void *handle, void *context, size_t) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    return applyLockRule(handle, context, ruleFor(1, cosapi::disk::DISK_LOCK_OP_LOCK, true), key());
}

uint32_t DiskAPI_FPDiskBase::unlockDisk(void *handle, void *context, size_t area) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // The base edition unlocks only area 1; any other value is refused before anything is sent.
    if (area != 1) return COSAPI_ARGUMENTBAD;
    return applyLockRule(handle, context, ruleFor(2, kUnlockArea1, true), key());
}

uint32_t DiskAPI_FPDiskBase::getLockStatus(void *handle, void *context, size_t area, unsigned char *state) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (area != 1 || !state) return COSAPI_ARGUMENTBAD;
    // The base edition reads its lock state through selector 2, whatever area value it was given.
    return lockStatus(handle, context, 2, state);
}

uint32_t DiskAPI_FPDiskBase::getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) {
    return readLunInfo24(handle, context, list, count);
}

uint32_t DiskAPI_FPDiskType2::setPartitionInfo(void *handle, void *context, const _COSAPI_LunInfo *list,
                                               size_t count) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!list || count == 0) return COSAPI_ARGUMENTBAD;
    // The two count checks give different codes: zero or a null list is COSAPI_ARGUMENTBAD, while
    // too many entries is COSAPI_IN_DATA_INVALID.
    if (count > kMaxLunEntries) return COSAPI_IN_DATA_INVALID;
    // Example: 3 entries make an 80-byte table (8 + 3 × 24), with byte 7 set to 3 and the rest
    // zero before the entries are written.
    cosapi::disk::Bytes table(kLunTableHead + count * kLunEntry, 0);
    table[kLunTableHead - 1] = static_cast<unsigned char>(count);
    for (size_t i = 0; i < count; ++i) {
        // Entry layout in little-endian: LUN number at 0, type at 4, start at 8 and size at 16.
        // The mask and sector size are dropped.
        unsigned char *e = table.data() + kLunTableHead + i * kLunEntry;
        cosapi::disk::putLe32(e, list[i].lunNumber);
        cosapi::disk::putLe32(e + 4, list[i].lunType);
        cosapi::disk::putLe64(e + 8, list[i].start);
        cosapi::disk::putLe64(e + 16, list[i].size);
    }
    return m_link.rawWrite(handle, context, cosapi::disk::DISK_CDB_WRITE_LUNS,
                           cosapi::disk::trailerSector(table.data(), table.size()), transportKey());
}

uint32_t DiskAPI_FPDiskType3::lockDisk(void *handle, void *context, size_t) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    return applyLockRule(handle, context, ruleFor(1, cosapi::disk::DISK_LOCK_OP_LOCK, true), transportKey());
}

uint32_t DiskAPI_FPDiskType3::unlockDisk(void *handle, void *context, size_t area) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (area != 1 && area != 2) return COSAPI_ARGUMENTBAD;
    // Area 1 gives selector 2 with operation 0, and area 2 gives selector 3 with operation 1.
    const auto selector = static_cast<unsigned char>(area + 1);
    const auto operation = static_cast<unsigned char>(area - 1);
    return applyLockRule(handle, context, ruleFor(selector, operation, true), transportKey());
}
