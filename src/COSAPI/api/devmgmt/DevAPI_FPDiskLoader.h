// Device management of the fingerprint disk's boot loader (COS type 23) over
// the core's BaseAPIEx_SimpleDisk: the loader's RUV blocks (DiskVendorCommands.h).
//
//   initdevice   the transport's communication lock, then the handshake: the
//                loader must answer exactly the loader model code
//                (DiskDevSettings.h), else COSAPI_DEV_AUTH_FAIL
//   getDeviceInfo  flag 0x8 only: the serial record of flash 0x79000 (32 bytes)
//   clearCOS     erases the user COS
//   downloadCOS  three images written where the caller says, then the user COS starts
//   updateCOS    mode 2: erases 0x7F000 and 0x00000-0x20000 (34 sectors),
//                writes two images, then starts the user COS
// Images go to flash in chunks of 0x8000 bytes and a shorter tail. The first
// failure ends an operation; after a failure past the erase the disk stays
// in its loader with its flash partly written.
//
// The variadic slots read (addresses as uint32_t):
//   downloadCOS  data 1, size_t length 1, address 1, data 2, length 2,
//                address 2, data 3, length 3, address 3
//   updateCOS    data 1, length 1, address 1, data 2, length 2, address 2,
//                COSAPI_ProgressFunc (accepted, not called), void *, int mode
// These are not the one-image forms that COSAPI_FPModule_DownloadCOS and
// COSAPI_FPModule_UpdateCOS pass: the loader is driven through this object,
// and those two calls (downloadImage, updateImage) answer COSAPI_ARGUMENTBAD
// with nothing sent, as the slots do for missing images.
//
// Every operation first tests the transport (COSAPI_BASEAPI_INVALID); there
// is no parser object. uninitdevice keeps the interface default.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/disk/DiskVendorCommands.h"

class BaseAPIEx_SimpleDisk;

class DevAPI_FPDiskLoader : public DevAPI {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x8;
    static constexpr uint32_t kSerialRecordAddress = 0x79000;
    static constexpr size_t kSerialRecordLength = 32;
    static constexpr uint32_t kConfigSector = 0x7F000;
    static constexpr uint32_t kEraseSector = 0x1000;
    static constexpr uint32_t kLastCodeSector = 0x20000;
    static constexpr size_t kChunk = 0x8000;
    static constexpr int kUpdateMode = 2;

    explicit DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk *transport);
    ~DevAPI_FPDiskLoader() override;

    // The transport the object talks through.
    BaseAPIEx_SimpleDisk *transport() const { return m_ruv.transport(); }

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // Variadic part: nothing. clearUserCOS.
    uint32_t clearCOS(void *handle, void *context, ...) override;
    uint32_t downloadCOS(void *handle, void *context, ...) override;
    uint32_t updateCOS(void *handle, void *context, ...) override;
    uint32_t downloadImage(void *handle, void *context, const unsigned char *image, size_t length,
                           COSAPI_ProgressFunc progress, void *user) override;
    uint32_t updateImage(void *handle, void *context, const unsigned char *image, size_t length,
                         COSAPI_ProgressFunc progress, void *user, int kind) override;

    uint32_t handshake(void *handle, void *context);
    uint32_t clearUserCOS(void *handle, void *context);
    uint32_t eraseFlashData(void *handle, void *context, uint32_t address);
    uint32_t switchToUserCOS(void *handle, void *context);
    // A null data pointer with a non-zero length gives COSAPI_ARGUMENTBAD; length 0 sends nothing.
    uint32_t downloadCOSFile(void *handle, void *context, const unsigned char *data, size_t length,
                             uint32_t address);
    uint32_t updateCOSFile(void *handle, void *context, const unsigned char *data, size_t length, uint32_t address,
                           COSAPI_ProgressFunc progress, void *user);

    struct Image {
        const unsigned char *data;
        size_t length;
        uint32_t address;
    };
    uint32_t downloadCOS(void *handle, void *context, const Image &first, const Image &second, const Image &third);
    uint32_t updateCOS(void *handle, void *context, const Image &first, const Image &second,
                       COSAPI_ProgressFunc progress, void *user, int mode);

    // The size of an open file and, when buffer is given, its bytes: *length
    // in is the buffer's size (COSAPI_BUFFER_TOO_SMALL with the size in
    // *length when short), out the file's size. A file that cannot tell its
    // size gives COSAPI_ARGUMENTBAD; one that stops delivering bytes before
    // its size COSAPI_DATA_LEN_ERROR.
    static uint32_t readFileData(FILE *file, unsigned char *buffer, size_t *length);

private:
    uint32_t checks() const;

    cosapi::disk::RuvLink m_ruv;
};
