// Device APIs of three USB devices the library mostly passes bytes to.
//
//   DevAPI_USBDownloadTool  COS type 207, BaseAPIEx_WBFKey: sendCommand sends
//                           a raw stream in the frame; sendCommandEx 1 a module
//                           packet, 2 a raw stream
//   DevAPI_LumaNB           COS type 221, BaseAPIEx_WBFKey: the bytes alone, no
//                           frame ("CMDSET_PUREBINSTREAM"), the reply's raw
//                           bytes back; sendCommandEx type 2 only
//   DevAPI_USBMockSPI       COS type 141, BaseAPIEx_USBMockSPI: a placeholder;
//                           the sensor bridge's operations are its SPI API's
//
// The download tool and LumaNB report no device information (mask 0,
// getDeviceInfo COSAPI_NOT_SUPPORTED); the mock SPI bridge answers both with
// COSAPI_NOT_SUPPORTED. Raw commands travel on the caller's context without
// channel key; the reply status is not mapped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

class BaseAPIEx_USBMockSPI;

class DevAPI_USBDownloadTool : public DevAPI_PassThrough<BaseAPIEx_WBFKey, ProtocalParam_WBFKey> {
public:
    // The transport is kept, not owned.
    explicit DevAPI_USBDownloadTool(BaseAPIEx_WBFKey *transport);
    ~DevAPI_USBDownloadTool() override;

    // The interface's default start-up: nothing to prepare.
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;
};

class DevAPI_LumaNB : public DevAPI_PassThrough<BaseAPIEx_WBFKey, ProtocalParam_WBFKey> {
public:
    explicit DevAPI_LumaNB(BaseAPIEx_WBFKey *transport);
    ~DevAPI_LumaNB() override;

    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;
};

class DevAPI_USBMockSPI : public DevAPI_Default {
public:
    // The transport is kept, not owned (and not used).
    explicit DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI *transport);
    ~DevAPI_USBMockSPI() override;

protected:
    BaseAPIEx_USBMockSPI *m_baseAPI;
};
