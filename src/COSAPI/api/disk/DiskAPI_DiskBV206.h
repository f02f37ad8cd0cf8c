// Block access of the SKF disk on the BV206 transport (COS type 248); the
// operations are DiskAPI_MassSKF's.
#pragma once

#include "COSAPI/api/disk/DiskAPI_MassSKF.h"

class DiskAPI_DiskBV206 : public DiskAPI_MassSKF {
public:
    // The transport is kept, not owned.
    explicit DiskAPI_DiskBV206(BaseAPIEx_DiskBV206 *transport)
        : DiskAPI_MassSKF(cosapi::massdisk::MassDiskLink(transport)) {}
};
