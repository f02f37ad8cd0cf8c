/*
 * Builds the Vesk edition on the shared vendor-disk operations, with every exchange travelling
 * keyed.
 */
#include "COSAPI/api/fingerprint/disk/FPAPI_VeskDisk.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

FPAPI_VeskDisk::FPAPI_VeskDisk(BaseAPIEx_Vesk *transport)
    : FPAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), true) {}

FPAPI_VeskDisk::~FPAPI_VeskDisk() = default;
