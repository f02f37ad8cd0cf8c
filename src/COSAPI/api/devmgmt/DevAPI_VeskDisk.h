// Device management of the Vesk disks (COS types 13, 14 and 15) over
// BaseAPIEx_Vesk: device information, the disk information record, formatting
// and the opening and closing of the disk.
//
// initdevice reads the disk's 32-byte random, reverses it and writes the
// device-authentication block (devAuth) AES-256-ECB enciphered under the
// reversed random, then opens the third-party channel (AA 55, transport key,
// no pause). The block proves nothing about the host: its key is the random
// the disk has just handed out in clear, and its texts are fixed
// (DiskDevSettings.h). It only tells the disk that a host of this family is
// speaking. A failure of the authentication write is reported as
// COSAPI_DEV_AUTH_FAIL.
//
// Device information (request flags and fields):
//   0x10  firmware id    Quorin 0x7F: the version text must hold "-v"; with p its
//                        position the id is text[p+2]-'0', 0, text[p+4]-'0',
//                        text[p+5]-'0' (a text ending before p+5 answers
//                        COSAPI_RECEIVE_DATA_INVALID, as does a text without "-v")
//   0x8   serial number  Quorin 0x7E: at most 32 bytes, zero-filled
// The version exchange runs first; the first failure is returned.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI_VendorDisk.h"

class BaseAPIEx_Vesk;

// The disk information record of DISK_CDB_READ_IDENTITY (Vesk).
struct _Vesk_DiskInfo {
    uint16_t firstNumber;   // answer bytes 0-1, little-endian
    uint16_t secondNumber;  // answer bytes 2-3, little-endian
    char firstText[9];      // answer bytes 4-11, then a zero byte
    char secondText[17];    // answer bytes 12-27, then a zero byte
    char thirdText[21];     // answer bytes 28-47, then a zero byte
};

// Every exchange but the random read and the authentication block goes under
// the transport's channel key; formatDevice and uninitdevice are those of
// DevAPI_VendorDisk.
class DevAPI_VeskDisk : public DevAPI_VendorDisk {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x18;
    static constexpr size_t kRandomLength = 32;

    explicit DevAPI_VeskDisk(BaseAPIEx_Vesk *transport);
    ~DevAPI_VeskDisk() override;

    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;

    // The 32 random bytes at offsets 2-33 of the disk's random sector. A null
    // buffer reads and then only sets *length to 32; a *length below 32
    // answers COSAPI_BUFFER_TOO_SMALL.
    uint32_t genRandom(void *handle, void *context, unsigned char *buffer, size_t *length);
    // Writes the device-authentication block under the 32-byte key.
    uint32_t devAuth(void *handle, void *context, const unsigned char *key, size_t length);
    uint32_t getDiskInfo(void *handle, void *context, _Vesk_DiskInfo *info);

    using DevAPI_VendorDisk::connectThirdParty;
    using DevAPI_VendorDisk::disconnectThirdParty;
};
