// Disk access of the secure disks over BaseAPIEx_SafeDisk: user-area sectors
// (in clear) and the 24-byte LUN table (under the transport's channel key).
// DiskAPI_SafeDisk (COS types 19 and 50) adds its user-area base 0x80000 to
// every sector address; DiskAPI_Safe2Disk (175) addresses the user area from 0.
//
// readBlockData(address, buffer, count) and writeBlockData(address, data,
// count) move count sectors (512 bytes each). The address plus the base must
// fit 32 bits and count must not be 0; a read takes at most 200 sectors, a
// write at most what one transfer holds (COSAPI_BUFFER_TOO_SMALL beyond).
#pragma once

#include "COSAPI/api/disk/DiskAPI_VendorDisk.h"

class BaseAPIEx_SafeDisk;

class DiskAPI_SafeDisk : public DiskAPI_VendorDisk {
public:
    static constexpr uint64_t kUserAreaBase = 0x80000;

    explicit DiskAPI_SafeDisk(BaseAPIEx_SafeDisk *transport);
    ~DiskAPI_SafeDisk() override;

    uint32_t readBlockData(void *handle, void *context, size_t address, unsigned char *buffer, size_t count) override;
    uint32_t writeBlockData(void *handle, void *context, size_t address, const unsigned char *data,
                            size_t count) override;
    uint32_t getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) override;

    uint64_t m_userAreaBase = kUserAreaBase;
    uint64_t m_sectorSize = cosapi::disk::kSectorSize;
};

class DiskAPI_Safe2Disk : public DiskAPI_VendorDisk {
public:
    explicit DiskAPI_Safe2Disk(BaseAPIEx_SafeDisk *transport);
    ~DiskAPI_Safe2Disk() override;

    uint32_t readBlockData(void *handle, void *context, size_t address, unsigned char *buffer, size_t count) override;
    uint32_t writeBlockData(void *handle, void *context, size_t address, const unsigned char *data,
                            size_t count) override;
    uint32_t getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) override;

    uint64_t m_sectorSize = cosapi::disk::kSectorSize;
};
