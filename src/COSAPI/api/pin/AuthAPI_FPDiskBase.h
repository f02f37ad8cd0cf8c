// PIN management of the base fingerprint disk (COS type 177) and its Type1,
// Type2 and Type3 editions (22, 29, 30) over the core's BaseAPIEx_VeskBV. The
// constructor's boolean is the channel-key choice: true sends every block
// under the transport's own key, false in clear. No PIN type travels but in
// the verify-state byte; reloadPIN is not offered.
#pragma once

#include "COSAPI/api/pin/AuthAPI_VendorDisk.h"

class BaseAPIEx_VeskBV;

class AuthAPI_FPDiskBase : public AuthAPI_VendorDisk {
public:
    AuthAPI_FPDiskBase(BaseAPIEx_VeskBV *transport, bool channelKey);
    ~AuthAPI_FPDiskBase() override;
};

class AuthAPI_FPDiskType1 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

class AuthAPI_FPDiskType2 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

class AuthAPI_FPDiskType3 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};
