/*
 * Binds the QMTR disk to AuthAPI_VendorDisk with both flags true and adds reloadPIN, which hands
 * its arguments to the base's reloadWith.
 */
#include "COSAPI/api/pin/AuthAPI_FPDiskQMTR.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

AuthAPI_FPDiskQMTR::AuthAPI_FPDiskQMTR(BaseAPIEx_VeskBV *transport)
    : AuthAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), true, true) {}

AuthAPI_FPDiskQMTR::~AuthAPI_FPDiskQMTR() = default;

// The first PIN's kind is dropped here; the first PIN, secondKind and the second PIN go on to
// reloadWith.
uint32_t AuthAPI_FPDiskQMTR::reloadPIN(void *handle, void *context, unsigned char, const unsigned char *first,
                                       size_t firstLength, unsigned char secondKind, const unsigned char *second,
                                       size_t secondLength) {
    return reloadWith(handle, context, first, firstLength, secondKind, second, secondLength);
}
