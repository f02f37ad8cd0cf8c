// Device management of the QuorinEx disk on the mass-storage transport (COS
// type 250); the operations are DevAPI_QuorinEx's.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_QuorinEx.h"

class DevAPI_CommMassExQuorin : public DevAPI_QuorinEx {
public:
    // The transport is kept, not owned.
    explicit DevAPI_CommMassExQuorin(BaseAPIEx_CommMassEx *transport)
        : DevAPI_QuorinEx(cosapi::massdisk::MassDiskLink(transport)) {}
};
