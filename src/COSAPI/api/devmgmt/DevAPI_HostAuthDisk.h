// Device management shared by the disks that authenticate the host: the
// fingerprint disks (DevAPI_FPDiskBase and its editions, DevAPI_FPDiskQMTR)
// and the secure disks (DevAPI_SafeDisk): device information, the challenge
// and the host authentication, activation, the ISO (CD-ROM image) area, the
// switch to the boot loader and the serial-number sector.
//
// Keyed objects pass the transport's own record with the loader,
// authentication, activation and Quorin exchanges; the challenge,
// serial-number, identification and ISO blocks always travel in clear.
//
// Host authentication (externalAuth): the disk hands out a challenge (bytes
// 32-63 of its challenge sector); the host answers R || AES-256-ECB(challenge
// XOR R) under authentication key 0 or 1 (DiskDevSettings.h), R fresh from the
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

#include "COSAPI/api/devmgmt/DevAPI_VendorDisk.h"

class DevAPI_HostAuthDisk : public DevAPI_VendorDisk {
public:
    ~DevAPI_HostAuthDisk() override;

    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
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

protected:
    using DevAPI_VendorDisk::DevAPI_VendorDisk;

    // The serial-number trailer sector behind DISK_CDB_WRITE_SERIAL, in clear.
    uint32_t writeSerialSector(void *handle, void *context, const unsigned char *serial, size_t length);
};
