// PIN management of the QuorinEx disk on the BV206 transport (COS type 251);
// the operations are AuthAPI_QuorinEx's.
#pragma once

#include "COSAPI/api/pin/AuthAPI_QuorinEx.h"

class AuthAPI_DiskBV206Quorin : public AuthAPI_QuorinEx {
public:
    // The transport is kept, not owned.
    explicit AuthAPI_DiskBV206Quorin(BaseAPIEx_DiskBV206 *transport)
        : AuthAPI_QuorinEx(cosapi::massdisk::MassDiskLink(transport)) {}
};
