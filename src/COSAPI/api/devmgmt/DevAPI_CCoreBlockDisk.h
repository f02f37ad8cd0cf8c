// Device API of the crypto TF card's block store (COS type 44), over the
// crypto-store transport BaseAPIEx_CCoreCryptStore.
//
// The store reports no device-information field: getSupportedDevInfo gives 0,
// getDeviceInfo answers a request of no bits with 0 and any other request with
// COSAPI_NOT_SUPPORTED, leaving the record as it is. It takes no raw commands:
// sendCommand, like every other operation, keeps the interface's default.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/devmgmt/DevAPI.h"

class BaseAPIEx_CCoreCryptStore;

class DevAPI_CCoreBlockDisk : public DevAPI {
public:
    // The transport is kept, not owned.
    explicit DevAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore *transport);
    ~DevAPI_CCoreBlockDisk() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;

private:
    BaseAPIEx_CCoreCryptStore *m_baseAPI;
};
