// Block access of the SKF disk on the mass-storage transport (COS types 249
// and 253); the operations are DiskAPI_MassSKF's.
#pragma once

#include "COSAPI/api/disk/DiskAPI_MassSKF.h"

class DiskAPI_CommMassExSKF : public DiskAPI_MassSKF {
public:
    // The transport is kept, not owned.
    explicit DiskAPI_CommMassExSKF(BaseAPIEx_CommMassEx *transport)
        : DiskAPI_MassSKF(cosapi::massdisk::MassDiskLink(transport)) {}
};
