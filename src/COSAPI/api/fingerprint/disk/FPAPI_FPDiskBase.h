// Fingerprint operations of the base fingerprint disk (COS type 177) and its
// Type1, Type2 and Type3 editions (22, 29, 30) over the core's
// BaseAPIEx_VeskBV. The constructor's boolean is the channel-key choice: true
// sends every block under the transport's own key, false in clear.
#pragma once

#include "COSAPI/api/fingerprint/disk/FPAPI_VendorDisk.h"

class BaseAPIEx_VeskBV;

class FPAPI_FPDiskBase : public FPAPI_VendorDisk {
public:
    FPAPI_FPDiskBase(BaseAPIEx_VeskBV *transport, bool channelKey);
    ~FPAPI_FPDiskBase() override;
};

class FPAPI_FPDiskType1 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};

class FPAPI_FPDiskType2 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};

class FPAPI_FPDiskType3 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};
