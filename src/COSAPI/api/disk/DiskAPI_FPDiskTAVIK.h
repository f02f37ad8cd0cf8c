// Disk API of the TAVIK fingerprint disk (COS type 183): lockDisk sends the
// lock packet (TAVIK_CMD_LOCK_DISK, the same 11 bytes whatever the argument)
// and answers its mapped status word. Every other slot answers
// COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/disk/DiskAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_HIDKey;

class DiskAPI_FPDiskTAVIK : public DiskAPI {
public:
    // The transport is kept, not owned.
    explicit DiskAPI_FPDiskTAVIK(BaseAPIEx_HIDKey *transport);
    ~DiskAPI_FPDiskTAVIK() override;

    uint32_t lockDisk(void *handle, void *context, size_t value) override;

private:
    BaseAPIEx_HIDKey *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
