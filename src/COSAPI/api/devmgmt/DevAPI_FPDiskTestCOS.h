// Device management of the fingerprint disk's test COS (COS type 26): it only
// restarts. The core's BaseAPIEx_VeskBV carries the communication lock; the
// restart is an RUV block through a simple-disk transport of the object's own
// over the same device handle.
#pragma once

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/disk/DiskVendorCommands.h"

class BaseAPIEx_SimpleDisk;
class BaseAPIEx_VeskBV;

class DevAPI_FPDiskTestCOS : public DevAPI {
public:
    explicit DevAPI_FPDiskTestCOS(BaseAPIEx_VeskBV *transport);
    ~DevAPI_FPDiskTestCOS() override;

    // The core's transport (the object's own carries the restart).
    BaseAPIEx_VeskBV *transport() const { return m_transport; }

    // Mask 0: no device information.
    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    // Always COSAPI_NOT_SUPPORTED.
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    // The core transport's communication lock; nothing is sent.
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // Variadic part: nothing. reboot.
    uint32_t clearCOS(void *handle, void *context, ...) override;

    // RUV boot 00 00 01 00: the test COS restarts.
    uint32_t reboot(void *handle, void *context);

private:
    BaseAPIEx_VeskBV *m_transport;
    std::unique_ptr<BaseAPIEx_SimpleDisk> m_ownTransport;
    cosapi::disk::RuvLink m_ruv;
};
