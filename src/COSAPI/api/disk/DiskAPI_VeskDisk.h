// Disk access of the Vesk disks (COS types 13, 14 and 15) over BaseAPIEx_Vesk,
// every exchange under the transport's channel key.
//
// lockDisk and unlockDisk (argument not read) read the lock state with
// selector 1 and write the sector FE 02 or FE 01 without trailer; no pause.
//
// LUN table: 28-byte entries (start, size, type as big-endian 32-bit numbers,
// then 16 bytes kept as they are). getPartitionInfo in _COSAPI_LunInfo records
// reads at most 4 LUNs (COSAPI_BUFFER_TOO_SMALL for a disk with more, whatever
// the caller's capacity), writes mask 0x1E, the converted type (the low four
// bits of the Vesk type when they are 1, 2, 4 or 8, else 0), start, size and
// sector size 512, and leaves the LUN number as the caller had it.
#pragma once

#include "COSAPI/api/disk/DiskAPI_VendorDisk.h"

class BaseAPIEx_Vesk;

// One Vesk LUN entry (the numbers in host order).
struct _VeskUSBDevLunInfo {
    uint32_t start;
    uint32_t size;
    uint32_t type;
    unsigned char reserved[16];
};

// Up to four LUN entries; count is the capacity going in.
struct _VeskUSBDevLunInfoAll {
    uint64_t count;
    _VeskUSBDevLunInfo entries[4];
};

class DiskAPI_VeskDisk : public DiskAPI_VendorDisk {
public:
    static constexpr size_t kMaxLuns = 4;

    explicit DiskAPI_VeskDisk(BaseAPIEx_Vesk *transport);
    ~DiskAPI_VeskDisk() override;

    uint32_t lockDisk(void *handle, void *context, size_t area) override;
    uint32_t unlockDisk(void *handle, void *context, size_t area) override;
    uint32_t getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) override;

    // The table in the disk's own records: a null list reports the count only;
    // a short one answers COSAPI_BUFFER_TOO_SMALL with the count needed.
    uint32_t getPartitionInfo(void *handle, void *context, _VeskUSBDevLunInfo *list, size_t *count);
    // Every entry, with a capacity of 4.
    uint32_t getAllPartitionInfo(void *handle, void *context, _VeskUSBDevLunInfoAll *all);

    // The _COSAPI_LunInfo type of a Vesk LUN type.
    static uint32_t lunType(uint32_t veskType);
};
