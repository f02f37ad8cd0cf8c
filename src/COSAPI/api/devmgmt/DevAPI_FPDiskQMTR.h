// Device management of the QMTR fingerprint disk (COS type 17), also built for
// the tax disk (59), over the core's BaseAPIEx_VeskBV. It offers the
// operations of the fingerprint-disk family with the transport's channel key
// always on; initdevice skips the communication lock, opens the third-party
// channel and waits 512 ms; shuffle is not offered.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_HostAuthDisk.h"

class BaseAPIEx_VeskBV;

class DevAPI_FPDiskQMTR : public DevAPI_HostAuthDisk {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x98018;

    explicit DevAPI_FPDiskQMTR(BaseAPIEx_VeskBV *transport);
    ~DevAPI_FPDiskQMTR() override;

    // handshake, then the channel; 512 ms after a successful connect.
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;

    using DevAPI_VendorDisk::connectThirdParty;
    using DevAPI_VendorDisk::disconnectThirdParty;
};
