// Disk access of the fingerprint disks: the base disk (COS type 177) and its
// Type1, Type2 and Type3 editions (22, 29, 30) over the core's
// BaseAPIEx_VeskBV. The constructor's boolean is the channel-key choice of the
// lock-state, lock and LUN-table exchanges (the transport's own key or none).
//
// Lock rules (selector of the state read, lock sector byte 1; trailer and
// 512 ms pause in every case):
//   base   lockDisk      argument not read   selector 1   FE 02
//          unlockDisk    argument 1          selector 2   FE 01
//          getLockStatus argument 1          selector 2   (0 unlocked, 1 otherwise)
//   Type3  lockDisk      argument not read   selector 1   FE 02         transport key
//          unlockDisk    argument 1 or 2     area + 1     FE area - 1   transport key
// The Type2 edition writes the LUN table (at most 20 entries) under the
// transport key whatever the constructor chose.
#pragma once

#include "COSAPI/api/disk/DiskAPI_VendorDisk.h"

class BaseAPIEx_VeskBV;

class DiskAPI_FPDiskBase : public DiskAPI_VendorDisk {
public:
    DiskAPI_FPDiskBase(BaseAPIEx_VeskBV *transport, bool channelKey);
    ~DiskAPI_FPDiskBase() override;

    // 512; a null out pointer answers COSAPI_ARGUMENTBAD. Nothing is sent.
    uint32_t getSectorSize(void *handle, void *context, size_t *size) override;
    uint32_t lockDisk(void *handle, void *context, size_t area) override;
    uint32_t unlockDisk(void *handle, void *context, size_t area) override;
    uint32_t getLockStatus(void *handle, void *context, size_t area, unsigned char *state) override;
    // The 24-byte LUN table; a null list reports the count only; a short one
    // answers COSAPI_BUFFER_TOO_SMALL with the count needed.
    uint32_t getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) override;
};

class DiskAPI_FPDiskType1 : public DiskAPI_FPDiskBase {
public:
    using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;
};

class DiskAPI_FPDiskType2 : public DiskAPI_FPDiskBase {
public:
    // The entries one LUN table sector holds.
    static constexpr size_t kMaxLunEntries = 20;

    using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;
    // LUN number, type, start and size of each record (mask and sector size
    // are not sent); more than 20 records answer COSAPI_IN_DATA_INVALID.
    uint32_t setPartitionInfo(void *handle, void *context, const _COSAPI_LunInfo *list, size_t count) override;
};

class DiskAPI_FPDiskType3 : public DiskAPI_FPDiskBase {
public:
    using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;
    uint32_t lockDisk(void *handle, void *context, size_t area) override;
    uint32_t unlockDisk(void *handle, void *context, size_t area) override;
};
