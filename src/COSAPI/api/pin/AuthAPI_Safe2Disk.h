// PIN management of the Safe2 secure disk (COS type 175) over the core's
// BaseAPIEx_SafeDisk, with the transport's channel key always on.
#pragma once

#include "COSAPI/api/pin/AuthAPI_VendorDisk.h"

class BaseAPIEx_SafeDisk;

class AuthAPI_Safe2Disk : public AuthAPI_VendorDisk {
public:
    explicit AuthAPI_Safe2Disk(BaseAPIEx_SafeDisk *transport);
    ~AuthAPI_Safe2Disk() override;
};
