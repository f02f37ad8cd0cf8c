// Device management of the QMTR fingerprint disk (COS type 17), also built for
// the tax disk (59), over the core's BaseAPIEx_VeskBV. It offers the
// operations of the fingerprint-disk family with the transport's channel key
// always on; initdevice skips the communication lock, opens the third-party
// channel and waits 512 ms; shuffle is not offered.
//
// Its own operations serve the disk's built-in fingerprint module and the
// disk's serial number:
//   toLoader     mode 1 only: the module loader guard (DiskDevSettings.h) as
//                the data of Quorin 0x7A, then 256 ms for the module to restart
//   writeSN      the serial-number sector (at most 31 bytes), in clear
//   updateCOS    mode 1 only: a module firmware image streamed packet by
//                packet, each packet one framed block under the channel key
//
// Module firmware image: packets laid end to end, each a 6-byte header, a
// body length n (16-bit, big-endian) and n body bytes; a packet travels as a
// raw stream and is answered like a Quorin command (echoed command at answer
// byte 3, status at byte 5). The packets must end exactly at the image's end
// (else COSAPI_ARGUMENTBAD before anything is sent); a packet longer than one
// framed block holds (504 bytes) stops the update with COSAPI_DATA_LEN_ERROR.
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_HostAuthDisk.h"

class BaseAPIEx_VeskBV;

class DevAPI_FPDiskQMTR : public DevAPI_HostAuthDisk {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x98018;
    // The longest serial number the disk's serial record holds.
    static constexpr size_t kSerialMax = 31;

    explicit DevAPI_FPDiskQMTR(BaseAPIEx_VeskBV *transport);
    ~DevAPI_FPDiskQMTR() override;

    // handshake, then the channel; 512 ms after a successful connect.
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // Variadic part: const unsigned char *image, size_t length,
    // COSAPI_ProgressFunc progress, void *user, int mode (1).
    uint32_t updateCOS(void *handle, void *context, ...) override;
    // Variadic part: uintptr_t, uintptr_t (not read), int mode (1).
    uint32_t toLoader(void *handle, void *context, ...) override;
    // Variadic part: const unsigned char *serial, size_t length.
    uint32_t writeSN(void *handle, void *context, ...) override;

    uint32_t fpModuleToLoader(void *handle, void *context);
    uint32_t writeSN(void *handle, void *context, const unsigned char *serial, size_t length);
    // progress (may be null) receives 0, the share sent before each further
    // packet, and 100 after the last; a failure ends the update at once.
    uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                               COSAPI_ProgressFunc progress, void *user);

    using DevAPI_VendorDisk::connectThirdParty;
    using DevAPI_VendorDisk::disconnectThirdParty;
};
