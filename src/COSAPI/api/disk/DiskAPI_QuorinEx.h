// Disk interface of the QuorinEx disks, over the binding of one of their two
// transports (MassDiskLink.h); the twins DiskAPI_CommMassExQuorin (COS type
// 250) and DiskAPI_DiskBV206Quorin (251) give the transport. These disks only
// lock: lockDisk sends 0x2D (no data; the option is not read) and maps its
// status. Every other operation, unlockDisk among them, keeps the interface's
// COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/disk/DiskAPI.h"
#include "COSAPI/api/disk/MassDiskLink.h"
#include "COSAPI/transport/RecvParser.h"

class DiskAPI_QuorinEx : public DiskAPI {
public:
    ~DiskAPI_QuorinEx() override;

    uint32_t lockDisk(void *handle, void *context, size_t value) override;

    BaseAPIEx *transport() const { return m_link.transport(); }

protected:
    explicit DiskAPI_QuorinEx(cosapi::massdisk::MassDiskLink link);

private:
    cosapi::massdisk::MassDiskLink m_link;
    std::unique_ptr<RecvParser_QuorinEx> m_recvParser;
};
