// Disk interface of the QuorinEx disk on the BV206 transport (COS type 251);
// the operations are DiskAPI_QuorinEx's.
#pragma once

#include "COSAPI/api/disk/DiskAPI_QuorinEx.h"

class DiskAPI_DiskBV206Quorin : public DiskAPI_QuorinEx {
public:
    // The transport is kept, not owned.
    explicit DiskAPI_DiskBV206Quorin(BaseAPIEx_DiskBV206 *transport)
        : DiskAPI_QuorinEx(cosapi::massdisk::MassDiskLink(transport)) {}
};
