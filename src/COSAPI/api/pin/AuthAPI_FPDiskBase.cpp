/*
 * Builds the base fingerprint disk's binding on AuthAPI_VendorDisk over the VeskBV link, passing
 * the caller's channel-key choice and false.
 */
#include "COSAPI/api/pin/AuthAPI_FPDiskBase.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

AuthAPI_FPDiskBase::AuthAPI_FPDiskBase(BaseAPIEx_VeskBV *transport, bool channelKey)
    : AuthAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), channelKey, false) {}

AuthAPI_FPDiskBase::~AuthAPI_FPDiskBase() = default;
