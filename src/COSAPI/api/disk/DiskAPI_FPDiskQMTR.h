// Disk access of the QMTR fingerprint disk (COS type 17) and the tax disk
// (59): the core's BaseAPIEx_VeskBV held through its BaseAPIEx_Vesk base, the
// transport's channel key always on.
//
// Lock rules (trailer and 512 ms pause after every write):
//   lockDisk       argument not read; selectors 1 then 2: the first that reads
//                  unlocked gets FE 02; neither: COSAPI_DISK_ALREADY_LOCKED
//   unlockDisk     argument 1 or 2; selector = area; FE area - 1
//   getLockStatus  argument 1 or 2; selector = area (0 unlocked, 1 otherwise)
#pragma once

#include "COSAPI/api/disk/DiskAPI_VendorDisk.h"

class BaseAPIEx_Vesk;

class DiskAPI_FPDiskQMTR : public DiskAPI_VendorDisk {
public:
    explicit DiskAPI_FPDiskQMTR(BaseAPIEx_Vesk *transport);
    ~DiskAPI_FPDiskQMTR() override;

    // 512; a null out pointer answers COSAPI_ARGUMENTBAD. Nothing is sent.
    uint32_t getSectorSize(void *handle, void *context, size_t *size) override;
    uint32_t lockDisk(void *handle, void *context, size_t area) override;
    uint32_t unlockDisk(void *handle, void *context, size_t area) override;
    uint32_t getLockStatus(void *handle, void *context, size_t area, unsigned char *state) override;
    uint32_t getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) override;
};
