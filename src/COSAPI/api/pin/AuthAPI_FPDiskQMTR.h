// PIN management of the QMTR fingerprint disk (COS type 17), also built for
// the tax disk (59), over the core's BaseAPIEx_VeskBV with the transport's
// channel key always on. The PIN type leads the data of 0x52, 0x53 and 0x54,
// and reloadPIN sets a PIN of another type.
#pragma once

#include "COSAPI/api/pin/AuthAPI_VendorDisk.h"

class BaseAPIEx_VeskBV;

class AuthAPI_FPDiskQMTR : public AuthAPI_VendorDisk {
public:
    explicit AuthAPI_FPDiskQMTR(BaseAPIEx_VeskBV *transport);
    ~AuthAPI_FPDiskQMTR() override;

    // 0x58 with the new PIN type and the new PIN; the authorising PIN (kind,
    // first) is checked for agreement of pointer and length but not sent.
    uint32_t reloadPIN(void *handle, void *context, unsigned char kind, const unsigned char *first,
                       size_t firstLength, unsigned char secondKind, const unsigned char *second,
                       size_t secondLength) override;
};
