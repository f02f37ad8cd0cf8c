// Device management of the fingerprint disks: the base fingerprint disk (COS
// type 177) and its Type1, Type2 and Type3 editions (22, 29, 30), all over the
// core's BaseAPIEx_VeskBV. The constructor's boolean is the channel-key
// choice: true sends the switch, loader, authentication, activation and Quorin
// exchanges under the transport's own key, false sends them in clear.
//
// initdevice opens the disk's third-party channel (AA 55) and waits 1100 ms;
// uninitdevice closes it (55 AA) when this object opened it, then the device.
// shuffle formats the disk, as formatDevice does.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_HostAuthDisk.h"

class BaseAPIEx_VeskBV;

class DevAPI_FPDiskBase : public DevAPI_HostAuthDisk {
public:
    // Serial number, firmware id, version text, COS serial number, disk text.
    static constexpr unsigned int kSupportedDevInfo = 0x98018;

    DevAPI_FPDiskBase(BaseAPIEx_VeskBV *transport, bool channelKey);
    ~DevAPI_FPDiskBase() override;

    // Communication lock of the transport, then the channel; 1100 ms after a successful connect.
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // Formats the disk (Quorin format without data).
    uint32_t shuffle(void *handle, void *context) override;

    using DevAPI_VendorDisk::connectThirdParty;
    using DevAPI_VendorDisk::disconnectThirdParty;
};

class DevAPI_FPDiskType1 : public DevAPI_FPDiskBase {
public:
    using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

class DevAPI_FPDiskType2 : public DevAPI_FPDiskBase {
public:
    using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

// The Type3 edition does not offer the disk text (flag 0x80000).
class DevAPI_FPDiskType3 : public DevAPI_FPDiskBase {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x18018;
    using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
    uint32_t getSupportedDevInfo(unsigned int *mask) override;
};
