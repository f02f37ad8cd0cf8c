// Device management of the secure disks (SafeDisk, COS types 19 and 50, and
// Safe2Disk, 175) over BaseAPIEx_SafeDisk. The operations are those of the
// fingerprint-disk family (DevAPI_HostAuthDisk) with the transport's channel key
// always on; the device information offers the serial number alone.
//
// initdevice authenticates the host with key 1 (challenge, authentication
// data, authentication block) and opens no third-party channel; uninitdevice
// only closes the device. formatDevice is not offered. writeSN writes the
// serial-number sector in clear. sendCommandEx carries a caller's APDU
// (set type 3, COSAPI_CMDSET_TYPE_UKEYBIN) in one framed exchange without
// channel key and hands the answer back unmapped.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_HostAuthDisk.h"

class BaseAPIEx_SafeDisk;

class DevAPI_SafeDisk : public DevAPI_HostAuthDisk {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x8;
    // The key number initdevice authenticates with.
    static constexpr unsigned char kOpenKeyNumber = 1;

    explicit DevAPI_SafeDisk(BaseAPIEx_SafeDisk *transport);
    ~DevAPI_SafeDisk() override;

    uint32_t formatDevice(void *handle, void *context, unsigned char kind, const unsigned char *data,
                          size_t length) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    uint32_t uninitdevice(void *handle, void *context) override;
    // Variadic part: const unsigned char *serial, size_t length.
    uint32_t writeSN(void *handle, void *context, ...) override;

    // The serial-number sector: the length's low 8 bits, the number (cut to 507
    // bytes), zeros, the trailer. A null number answers COSAPI_ARGUMENTBAD.
    uint32_t writeSN(void *handle, void *context, const unsigned char *serial, size_t length);
    // The raw pass-through (sendCommandEx). A missing transport, command or
    // reply-length pointer answers COSAPI_BASEAPI_INVALID; a type other than 3
    // COSAPI_NOT_SUPPORTED; a null reply buffer returns only the length; a
    // short one COSAPI_BUFFER_TOO_SMALL.
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;
};
