// Device management of the SKF disk on the BV206 transport (COS type 248):
// DevAPI_MassSKF's operations with the empty information mask (getDeviceInfo
// answers COSAPI_NOT_SUPPORTED), and a raw command given no bytes refused with
// COSAPI_ARGUMENTBAD.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_MassSKF.h"

class DevAPI_DiskBV206 : public DevAPI_MassSKF {
public:
    // The transport is kept, not owned.
    explicit DevAPI_DiskBV206(BaseAPIEx_DiskBV206 *transport)
        : DevAPI_MassSKF(cosapi::massdisk::MassDiskLink(transport), 0, COSAPI_ARGUMENTBAD) {}
};
