// Device management of the QuorinEx disk on the BV206 transport (COS type
// 251); the operations are DevAPI_QuorinEx's.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_QuorinEx.h"

class DevAPI_DiskBV206Quorin : public DevAPI_QuorinEx {
public:
    // The transport is kept, not owned.
    explicit DevAPI_DiskBV206Quorin(BaseAPIEx_DiskBV206 *transport)
        : DevAPI_QuorinEx(cosapi::massdisk::MassDiskLink(transport)) {}
};
