/*
 * Wraps the transport in a vendor-disk link and passes the channel-key choice to FPAPI_VendorDisk
 * unchanged.
 */
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskBase.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

FPAPI_FPDiskBase::FPAPI_FPDiskBase(BaseAPIEx_VeskBV *transport, bool channelKey)
    : FPAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), channelKey) {}

FPAPI_FPDiskBase::~FPAPI_FPDiskBase() = default;
