/*
 * Builds the Vesk disks' PIN object on the vendor-disk code: keyed exchanges and no PIN type byte.
 */
#include "COSAPI/api/pin/AuthAPI_VeskDisk.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

AuthAPI_VeskDisk::AuthAPI_VeskDisk(BaseAPIEx_Vesk *transport)
    : AuthAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), true, false) {}

AuthAPI_VeskDisk::~AuthAPI_VeskDisk() = default;
