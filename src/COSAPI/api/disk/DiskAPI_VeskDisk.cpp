/*
 * Drives the Vesk disk edition over the shared vendor-disk code. Locks and unlocks each apply one
 * lock rule with selector 1. The 28-byte big-endian LUN table is read into the disk's own records;
 * getAllPartitionInfo caps it at four entries, and the generic getPartitionInfo converts those
 * entries to _COSAPI_LunInfo.
 */
#include "COSAPI/api/disk/DiskAPI_VeskDisk.h"

#include <cstring>

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

namespace {
constexpr size_t kLunEntriesOffset = 8;
// 28 bytes: start, size and type of 4 bytes each, then 16 reserved bytes.
constexpr size_t kLunEntry = 28;
constexpr unsigned char kUnlockOperation = 0x01;
}  // namespace

DiskAPI_VeskDisk::DiskAPI_VeskDisk(BaseAPIEx_Vesk *transport)
    : DiskAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), true) {}

DiskAPI_VeskDisk::~DiskAPI_VeskDisk() = default;

uint32_t DiskAPI_VeskDisk::lunType(uint32_t veskType) {
    // Only the low four bits count: 0x12 gives 2, while 0x13 gives 3, which is not one of 1, 2, 4
    // or 8, so the result is 0.
    const uint32_t t = veskType & 0xF;
    return (t == 1 || t == 2 || t == 4 || t == 8) ? t : 0;
}

uint32_t DiskAPI_VeskDisk::lockDisk(void *handle, void *context, size_t) {
    // checks() runs here because applyLockRule does not test the transport or the parser itself.
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    return applyLockRule(handle, context, ruleFor(1, cosapi::disk::DISK_LOCK_OP_LOCK, false), key());
}

uint32_t DiskAPI_VeskDisk::unlockDisk(void *handle, void *context, size_t) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    return applyLockRule(handle, context, ruleFor(1, kUnlockOperation, false), key());
}

uint32_t DiskAPI_VeskDisk::getPartitionInfo(void *handle, void *context, _VeskUSBDevLunInfo *list, size_t *count) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    cosapi::disk::Bytes answer;
    size_t n = 0;
    rc = readLunTable(handle, context, cosapi::disk::DISK_CDB_READ_LUNS_VESK, kLunEntry, key(), answer, n);
    if (rc != COSAPI_OK) return rc;
    if (!cosapi::disk::listHolds(list, n, count, rc)) return rc;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char *e = answer.data() + kLunEntriesOffset + i * kLunEntry;
        // Unlike the 24-byte table's fields, these are big-endian.
        list[i].start = cosapi::disk::be32(e);
        list[i].size = cosapi::disk::be32(e + 4);
        list[i].type = cosapi::disk::be32(e + 8);
        std::memcpy(list[i].reserved, e + 12, sizeof(list[i].reserved));
    }
    return COSAPI_OK;
}

uint32_t DiskAPI_VeskDisk::getAllPartitionInfo(void *handle, void *context, _VeskUSBDevLunInfoAll *all) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!all) return COSAPI_ARGUMENTBAD;
    // count goes in as the capacity of entries and comes back as the disk's LUN count. This holds
    // even when that count exceeds four and COSAPI_BUFFER_TOO_SMALL is returned.
    all->count = kMaxLuns;
    size_t count = kMaxLuns;
    const uint32_t read = getPartitionInfo(handle, context, all->entries, &count);
    all->count = count;
    return read;
}

uint32_t DiskAPI_VeskDisk::getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) {
    // A null list is a count query, answered by the Vesk overload without the four-entry cap.
    if (!list) return getPartitionInfo(handle, context, static_cast<_VeskUSBDevLunInfo *>(nullptr), count);
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    _VeskUSBDevLunInfoAll all{};
    rc = getAllPartitionInfo(handle, context, &all);
    if (rc != COSAPI_OK) return rc;
    const size_t n = static_cast<size_t>(all.count);
    if (!cosapi::disk::listHolds(list, n, count, rc)) return rc;
    for (size_t i = 0; i < n; ++i) {
        // 0x1E is the 0x1F of readLunInfo24 without its lowest bit; lunNumber is not written here.
        list[i].fieldMask = 0x1E;
        list[i].lunType = lunType(all.entries[i].type);
        list[i].start = all.entries[i].start;
        list[i].size = all.entries[i].size;
        list[i].sectorSize = cosapi::disk::kSectorSize;
    }
    return COSAPI_OK;
}
