// The device-management interface: device information, opening and closing,
// firmware loading, channel keys, raw commands and the module's controls.
//
// Every operation but getSupportedDevInfo takes the connection's DeviceIo handle
// and the caller's _cosDeviceContext (may be null) first. Operations a class
// does not override answer COSAPI_NOT_SUPPORTED; initdevice answers 0 and
// uninitdevice closes the DeviceIo connection. getSupportedDevInfo and
// getDeviceInfo have no default.
//
// Variadic operations read their further arguments in this order:
//   clearCOS         nothing
//   downloadCOS      const unsigned char* image, size_t length, COSAPI_ProgressFunc, void* user
//   updateCOS        as downloadCOS, then int kind (1 = fingerprint-module firmware)
//   toLoader         uintptr_t, uintptr_t (reserved), int mode (1, 3 or 4)
//   externalAuth     uintptr_t key selector
//   activate         const unsigned char* data, size_t length
//   writeISO         size_t offset, const unsigned char* data, size_t length
//   readISO          size_t offset, unsigned char* buffer, size_t* length
//   writeSN          const unsigned char* serial, size_t length
//   sendCommand      const unsigned char* command, size_t length, unsigned char* reply, size_t* replyLength
//   sendCommandEx    (after the set type) as sendCommand
// The raw pass-through's two variadic slots are unpacked here, once, into the
// typed rawCommand and rawCommandEx below, which a class that passes raw
// commands overrides.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"

class DevAPI {
public:
    virtual ~DevAPI() = 0;

    virtual uint32_t getSupportedDevInfo(unsigned int *mask) = 0;
    virtual uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) = 0;
    virtual uint32_t formatDevice(void *handle, void *context, unsigned char kind, const unsigned char *data,
                                  size_t length);
    virtual uint32_t signWithSM2(void *handle, void *context, const unsigned char *data, size_t length,
                                 unsigned char *signature, size_t *signatureLength);
    virtual uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length);
    virtual uint32_t uninitdevice(void *handle, void *context);
    virtual uint32_t clearCOS(void *handle, void *context, ...);
    virtual uint32_t downloadCOS(void *handle, void *context, ...);
    virtual uint32_t updateCOS(void *handle, void *context, ...);
    // The facade's one-image firmware calls (COSAPI_FPModule_DownloadCOS and
    // COSAPI_FPModule_UpdateCOS), typed: by default downloadCOS and updateCOS
    // with the layout above. A class whose slots read another layout
    // overrides them, so that no slot reads an argument never passed.
    virtual uint32_t downloadImage(void *handle, void *context, const unsigned char *image, size_t length,
                                   COSAPI_ProgressFunc progress, void *user);
    virtual uint32_t updateImage(void *handle, void *context, const unsigned char *image, size_t length,
                                 COSAPI_ProgressFunc progress, void *user, int kind);
    virtual uint32_t toLoader(void *handle, void *context, ...);
    virtual uint32_t getChallenge(void *handle, void *context, unsigned char *buffer, size_t *length);
    virtual uint32_t externalAuth(void *handle, void *context, ...);
    virtual uint32_t activate(void *handle, void *context, ...);
    virtual uint32_t writeISO(void *handle, void *context, ...);
    virtual uint32_t readISO(void *handle, void *context, ...);
    virtual uint32_t writeSN(void *handle, void *context, ...);
    virtual uint32_t switchSerialParameter(void *handle, void *context, unsigned int baudRate, unsigned char dataBits,
                                           unsigned char stopBits, unsigned char parity, unsigned char flowControl);
    virtual uint32_t setCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length);
    virtual uint32_t importCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length);
    virtual uint32_t sendCommand(void *handle, void *context, ...);
    virtual uint32_t sendCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, ...);
    // The raw pass-through with its arguments unpacked (what sendCommand and
    // sendCommandEx run); COSAPI_NOT_SUPPORTED here.
    virtual uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                unsigned char *reply, size_t *replyLength);
    virtual uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                                  size_t length, unsigned char *reply, size_t *replyLength);
    virtual uint32_t shuffle(void *handle, void *context);
    virtual uint32_t setUSBSelectiveSuspend(void *handle, void *context, size_t idleMilliseconds);
    virtual uint32_t setBaseAddress(void *handle, void *context, unsigned int address);
    virtual uint32_t controlLED(void *handle, void *context, unsigned int led, unsigned int state);

protected:
    DevAPI() = default;
    DevAPI(const DevAPI &) = delete;
    DevAPI &operator=(const DevAPI &) = delete;
};

// Every operation answers its default; the two without one answer
// COSAPI_NOT_SUPPORTED. The cores build it where a family's own class is not
// part of the library.
class DevAPI_Default : public DevAPI {
public:
    DevAPI_Default() = default;
    ~DevAPI_Default() override;
    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
};
