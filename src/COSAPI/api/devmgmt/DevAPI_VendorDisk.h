// Device management shared by the fingerprint disks (DevAPI_FPDiskBase and its
// editions, DevAPI_FPDiskQMTR) and the secure disks (DevAPI_SafeDisk): device
// information, the challenge and the host authentication, activation, the ISO
// (CD-ROM image) area, the switch to the boot loader and formatting. Every
// exchange uses the vendor blocks of DiskVendorCommands.h.
//
// Each object holds its transport (not owned), a Quorin status parser (only
// its presence is tested) and its channel-key choice: keyed objects pass the
// transport's own record with the switch, loader, authentication, activation
// and Quorin exchanges; the challenge, serial-number, identification and ISO
// blocks always travel in clear. Every operation tests, in order, the
// transport (COSAPI_BASEAPI_INVALID), the parser (COSAPI_RECVPARSER_INVALID)
// and then its arguments (COSAPI_ARGUMENTBAD) before anything is sent.
//
// Host authentication (externalAuth): the disk hands out a challenge (bytes
// 32-63 of its challenge sector); the host answers R || AES-256-ECB(challenge
// XOR R) under built-in key 0 or 1 (DiskDevSettings.h), R fresh from the
// system's random generator. The disk's verdict is not read back: a refused
// authentication shows in the operations that follow.
//
// Device information (request flags and fields):
//   0x8      serial number      the serial sector: length byte n (at most 31), n bytes, a zero byte
//   0x10     firmware id        identification sector bytes 0-3
//   0x80000  disk text          the low bytes of the 24 UTF-16 code units at identification bytes 4-51
//   0x8000   version text       Quorin 0x7F: the text up to its zero byte, at most 127 characters
//   0x10000  COS serial number  Quorin 0x7E: at most 32 bytes, zero-filled to 64
// The steps run in this order; the first failure is returned and what earlier
// steps filled stays filled. Flags outside the object's own supported mask
// (getSupportedDevInfo) answer COSAPI_NOT_SUPPORTED before any exchange.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/disk/DiskVendorCommands.h"
#include "COSAPI/transport/RecvParser.h"

class CmdCryptParam;

class DevAPI_VendorDisk : public DevAPI {
public:
    ~DevAPI_VendorDisk() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    // Quorin format without data; the format arguments are not sent.
    uint32_t formatDevice(void *handle, void *context, unsigned char kind, const unsigned char *data,
                          size_t length) override;
    // Closes the third-party channel when this object opened it (the result is
    // not reported), then the device connection (COSCommon_DeviceIoRetConvert).
    uint32_t uninitdevice(void *handle, void *context) override;
    // Variadic part: nothing. diskToLoader.
    uint32_t clearCOS(void *handle, void *context, ...) override;
    // Copies *length bytes of the challenge sector from offset 32; *length is not changed.
    uint32_t getChallenge(void *handle, void *context, unsigned char *buffer, size_t *length) override;
    // Variadic part: uintptr_t key number (its low 8 bits are used).
    uint32_t externalAuth(void *handle, void *context, ...) override;
    // Variadic part: const unsigned char *data, size_t length.
    uint32_t activate(void *handle, void *context, ...) override;
    // Variadic part: size_t offset, const unsigned char *data, size_t length.
    uint32_t writeISO(void *handle, void *context, ...) override;
    // Variadic part: size_t offset, unsigned char *buffer, size_t *length.
    uint32_t readISO(void *handle, void *context, ...) override;

    // "BOOTROM" behind DISK_CDB_TO_LOADER: the disk leaves its COS for its boot loader.
    uint32_t diskToLoader(void *handle, void *context);
    // Challenge, authentication data and authentication block in turn.
    uint32_t externalAuth(void *handle, void *context, unsigned char keyNumber);
    // Writes the authentication data (below 512 bytes) behind DISK_CDB_EXTERNAL_AUTH.
    uint32_t innerExternalAuth(void *handle, void *context, unsigned char keyNumber, const unsigned char *data,
                               size_t length);
    // out = R || AES-256-ECB(challenge XOR R) under key 0 or 1 (64 bytes); the
    // challenge must be 32 bytes, *outLength at least 64.
    uint32_t generateAuthData(unsigned char keyNumber, const unsigned char *challenge, size_t challengeLength,
                              unsigned char *out, size_t *outLength);
    // Writes the activation data (below 512 bytes) behind DISK_CDB_ACTIVATE.
    uint32_t activate(void *handle, void *context, const unsigned char *data, size_t length);
    // offset a multiple of 512 whose sector number fits 32 bits; the data are
    // raised to whole sectors (COSAPI_BUFFER_TOO_SMALL beyond one transfer).
    uint32_t writeISO(void *handle, void *context, size_t offset, const unsigned char *data, size_t length);
    // offset a multiple of 512 whose sector number fits 32 bits, *length not 0
    // and at most 200 sectors; a null buffer reads without copying. An answer
    // shorter than *length is copied as far as it goes and answers
    // COSAPI_RECEIVE_DATA_INVALID.
    uint32_t readISO(void *handle, void *context, size_t offset, unsigned char *buffer, size_t *length);
    // The transport and parser tests alone.
    uint32_t handshake();

    // True when the object sends under the transport's channel key.
    bool channelKey() const { return m_keyed; }
    bool connected() const { return m_channel.connected(); }
    // The transport the object talks through (not owned).
    BaseAPIEx *transport() const { return m_link.transport(); }

protected:
    // keyed: the switch, loader, authentication, activation and Quorin
    // exchanges travel under the transport's own channel-key record.
    DevAPI_VendorDisk(cosapi::disk::VendorDiskLink link, bool keyed, unsigned int supported);

    // The transport and parser tests.
    uint32_t checks() const;
    // The object's channel key: the transport's record or null.
    const CmdCryptParam *key() const { return m_keyed ? m_link.transportKey() : nullptr; }

    uint32_t connectThirdParty(void *handle, void *context);
    uint32_t disconnectThirdParty(void *handle, void *context);
    // The serial-number trailer sector behind DISK_CDB_WRITE_SERIAL, in clear.
    uint32_t writeSerialSector(void *handle, void *context, const unsigned char *serial, size_t length);

    cosapi::disk::VendorDiskLink m_link;
    std::unique_ptr<RecvParser_Quorin> m_recvParser;

private:
    bool m_keyed;
    unsigned int m_supported;
    cosapi::disk::ThirdPartyChannel m_channel;
};

namespace cosapi {
namespace diskdev {

// The COS version text of Quorin 0x7F: the answer data up to its first zero byte.
uint32_t readVersionText(disk::VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key,
                         std::string &text);
// The COS serial number of Quorin 0x7E into a field of fieldSize bytes: more
// than 32 bytes answer COSAPI_BUFFER_TOO_SMALL; otherwise the field is zeroed
// and the number copied.
uint32_t readCosSerial(disk::VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key,
                       unsigned char *field, size_t fieldSize);

}  // namespace diskdev
}  // namespace cosapi
