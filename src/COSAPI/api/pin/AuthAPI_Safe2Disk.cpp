/*
 * Builds the Safe2 disk's PIN object on the shared vendor-disk code: keyed exchanges and no PIN
 * type byte.
 */
#include "COSAPI/api/pin/AuthAPI_Safe2Disk.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

AuthAPI_Safe2Disk::AuthAPI_Safe2Disk(BaseAPIEx_SafeDisk *transport)
    : AuthAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), true, false) {}

AuthAPI_Safe2Disk::~AuthAPI_Safe2Disk() = default;
