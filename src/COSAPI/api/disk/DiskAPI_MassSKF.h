// Block access of the SKF disks, over the binding of one of their two
// transports (MassDiskLink.h); the twins DiskAPI_CommMassExSKF (COS types 249
// and 253) and DiskAPI_DiskBV206 (248) give the transport.
//
// The disk is a byte array; addresses and lengths travel as 32-bit big-endian
// values and the sector size reported is 1. APDUs (CLA 80, P1 = P2 = 0):
//
//   readBlockData     80 F2  address, length          -> the bytes read
//   writeBlockData    80 F3  address, length, bytes
//   getPartitionInfo  80 F1  Le 4                      -> disk size in bytes
//   formatDisk        80 F4  the format guard (MassDiskSettings.h)
//
// An address or a length that does not fit 32 bits answers
// COSAPI_ARGUMENTBAD, and a write of more than kMaxWriteLength bytes (what
// one extended APDU carries besides address and length) COSAPI_DATA_LEN_ERROR,
// before anything is sent. A read answer longer than the caller's length
// answers COSAPI_BUFFER_TOO_SMALL and nothing is copied; a shorter one is
// copied to the start of the buffer. getPartitionInfo describes the whole
// disk in one record (fields 0, 0, 8; start 0; the size; sector size 1).
// lockDisk, unlockDisk, setPartitionInfo and getLockStatus keep the
// interface's COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/disk/DiskAPI.h"
#include "COSAPI/api/disk/MassDiskLink.h"
#include "COSAPI/transport/RecvParser.h"

class DiskAPI_MassSKF : public DiskAPI {
public:
    // 65535 bytes of APDU data less the 8 bytes of address and length.
    static constexpr size_t kMaxWriteLength = 65527;

    ~DiskAPI_MassSKF() override;

    uint32_t readBlockData(void *handle, void *context, size_t address, unsigned char *buffer,
                           size_t length) override;
    uint32_t writeBlockData(void *handle, void *context, size_t address, const unsigned char *data,
                            size_t length) override;
    // 1, with or without a transport.
    uint32_t getSectorSize(void *handle, void *context, size_t *size) override;
    uint32_t getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) override;
    uint32_t formatDisk(void *handle, void *context, size_t value) override;

    BaseAPIEx *transport() const { return m_link.transport(); }

protected:
    explicit DiskAPI_MassSKF(cosapi::massdisk::MassDiskLink link);

private:
    uint32_t ready() const;

    cosapi::massdisk::MassDiskLink m_link;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
