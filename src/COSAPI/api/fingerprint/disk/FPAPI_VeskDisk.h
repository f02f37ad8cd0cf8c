// Fingerprint operations of the Vesk disks (COS types 13, 14, 15) over the
// core's BaseAPIEx_Vesk, with the transport's channel key always on.
#pragma once

#include "COSAPI/api/fingerprint/disk/FPAPI_VendorDisk.h"

class BaseAPIEx_Vesk;

class FPAPI_VeskDisk : public FPAPI_VendorDisk {
public:
    explicit FPAPI_VeskDisk(BaseAPIEx_Vesk *transport);
    ~FPAPI_VeskDisk() override;
};
