// PIN management of the QuorinEx disk on the mass-storage transport (COS type
// 250); the operations are AuthAPI_QuorinEx's.
#pragma once

#include "COSAPI/api/pin/AuthAPI_QuorinEx.h"

class AuthAPI_CommMassExQuorin : public AuthAPI_QuorinEx {
public:
    // The transport is kept, not owned.
    explicit AuthAPI_CommMassExQuorin(BaseAPIEx_CommMassEx *transport)
        : AuthAPI_QuorinEx(cosapi::massdisk::MassDiskLink(transport)) {}
};
