// Disk access: blocks, sectors, locking and partitions (LUNs). Every operation
// takes the DeviceIo handle and the caller's _cosDeviceContext (may be null)
// first; an operation a class does not override answers COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One partition (LUN).
typedef struct _COSAPI_LunInfo {
    uint32_t fieldMask; /* 0x1F when the five following fields are filled, 0x1E without the LUN number */
    uint32_t lunNumber;
    uint32_t lunType;
    uint64_t start;      /* in sectors */
    uint64_t size;       /* in sectors */
    uint64_t sectorSize; /* in bytes */
} _COSAPI_LunInfo;

class DiskAPI {
public:
    virtual ~DiskAPI() = 0;

    virtual uint32_t readBlockData(void *handle, void *context, size_t address, unsigned char *buffer,
                                   size_t length);
    virtual uint32_t writeBlockData(void *handle, void *context, size_t address, const unsigned char *data,
                                    size_t length);
    virtual uint32_t getSectorSize(void *handle, void *context, size_t *size);
    virtual uint32_t lockDisk(void *handle, void *context, size_t value);
    virtual uint32_t unlockDisk(void *handle, void *context, size_t value);
    virtual uint32_t getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count);
    virtual uint32_t setPartitionInfo(void *handle, void *context, const _COSAPI_LunInfo *list, size_t count);
    virtual uint32_t getLockStatus(void *handle, void *context, size_t value, unsigned char *state);
    virtual uint32_t formatDisk(void *handle, void *context, size_t value);

protected:
    DiskAPI() = default;
    DiskAPI(const DiskAPI &) = delete;
    DiskAPI &operator=(const DiskAPI &) = delete;
};

class DiskAPI_Default : public DiskAPI {
public:
    DiskAPI_Default() = default;
    ~DiskAPI_Default() override;
};
