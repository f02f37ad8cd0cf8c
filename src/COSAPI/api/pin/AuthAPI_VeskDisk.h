// PIN management of the Vesk disks (COS types 13, 14, 15) over the core's
// BaseAPIEx_Vesk, with the transport's channel key always on.
#pragma once

#include "COSAPI/api/pin/AuthAPI_VendorDisk.h"

class BaseAPIEx_Vesk;

class AuthAPI_VeskDisk : public AuthAPI_VendorDisk {
public:
    explicit AuthAPI_VeskDisk(BaseAPIEx_Vesk *transport);
    ~AuthAPI_VeskDisk() override;
};
