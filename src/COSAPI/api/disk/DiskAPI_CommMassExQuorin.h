// Disk interface of the QuorinEx disk on the mass-storage transport (COS type
// 250); the operations are DiskAPI_QuorinEx's.
#pragma once

#include "COSAPI/api/disk/DiskAPI_QuorinEx.h"

class DiskAPI_CommMassExQuorin : public DiskAPI_QuorinEx {
public:
    // The transport is kept, not owned.
    explicit DiskAPI_CommMassExQuorin(BaseAPIEx_CommMassEx *transport)
        : DiskAPI_QuorinEx(cosapi::massdisk::MassDiskLink(transport)) {}
};
