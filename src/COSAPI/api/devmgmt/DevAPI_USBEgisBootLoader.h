// Device API of the sensor vendor's USB boot loader: the device a blank or
// cleared module presents on the bus. It writes a whole firmware image into
// the sensor's flash with the loader's own raw commands and restarts the
// sensor; besides that it passes raw packets through.
//
// Download commands, sent with no frame, length or checksum
// ("CMDSET_PUREBINSTREAM"), numbers little-endian:
//   open    10
//   erase   22, address 80000000, size 00100000, 00 00 00
//   write   21, address, 01, data length (2 bytes), 00 00, the data (at most 4096 bytes)
//   reset   12 01
// A reply succeeds exactly when its first two bytes are 00 00.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI.h"

class BaseAPIEx_WBFKey;

class DevAPI_USBEgisBootLoader : public DevAPI {
public:
    static constexpr uint32_t kFlashBase = 0x80000000u;
    // The erase always covers this much flash; a larger image cannot fit.
    static constexpr uint32_t kEraseSize = 0x00100000u;
    static constexpr size_t kMaxWrite = 4096;
    static constexpr size_t kWriteHeader = 10;

    // The transport is kept, not owned.
    explicit DevAPI_USBEgisBootLoader(BaseAPIEx_WBFKey *transport);
    ~DevAPI_USBEgisBootLoader() override;

    // No device-information flag is served.
    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    // Variadic part: image, its length (size_t), COSAPI_ProgressFunc, user.
    uint32_t downloadCOS(void *handle, void *context, ...) override;

    // Open, erase, the image in writes of at most 4096 bytes (always ending
    // with a write of the remainder, 0 bytes when nothing remains), reset.
    // progress (may be null) gets 0 first, the share written after each full
    // block and 100 at the end; nothing after a failure. An image above
    // kEraseSize bytes, or a null image with a length, is refused before
    // anything is sent (COSAPI_ARGUMENTBAD). A refused reply gives
    // COSAPI_DEV_RUN_COMMAND_FAIL; the reset's outcome is not looked at.
    uint32_t downloadFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                                 COSAPI_ProgressFunc progress, void *user);

    // A module packet.
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    // Type 1 sends a module packet, 2 a raw stream in the frame.
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                         size_t length, unsigned char *reply, size_t *replyLength) override;

private:
    // One raw command; with check, the reply must start with 00 00.
    uint32_t loaderCommand(void *handle, void *context, const unsigned char *bytes, size_t length, bool check);

    BaseAPIEx_WBFKey *m_baseAPI;
};
