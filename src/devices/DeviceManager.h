// The process-wide owner of the fingerprint module's session object: it
// builds the device for the first module found, connects it, hands it to the
// operations and keeps it connected until the process ends.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "devices/FingerDevice.h"

class DeviceManager {
public:
    // The singleton, created on first use.
    static DeviceManager *getInstance();

    // Connects (see connect) and lends the device: it stays the manager's.
    // COSAPI_ARGUMENTBAD for a null `device`.
    uint32_t getDevice(FingerDevice **device, unsigned char &alreadyConnected);

    // Keeps a held device when its connection answers or can be rebuilt;
    // otherwise retires it (see releaseRetired), enumerates and connects a new
    // device for the first module (COSAPI_ENUM_FAIL when none). A new device
    // whose connect fails is released at once: nobody has seen it.
    uint32_t connect(unsigned char &alreadyConnected);

    // Deletes the devices connect() replaced. A replaced device stays alive
    // until then, because the framework's record may still name it to other
    // threads; the caller makes sure none can reach it any more.
    void releaseRetired();

    // Releases the device (disconnecting it) and the retired ones; always 0.
    uint32_t disconnect();

    bool isConnected() const { return m_connected; }
    // The held device, or null.
    FingerDevice *device() const { return m_device.get(); }

    ~DeviceManager();
    DeviceManager(const DeviceManager &) = delete;
    DeviceManager &operator=(const DeviceManager &) = delete;

private:
    DeviceManager() = default;

    // Releases the singleton at process exit. It is created when the
    // manager first holds a connected device, after the library objects that
    // connection uses, so it runs before they are torn down.
    class _GarbageCollector {
    public:
        ~_GarbageCollector();
    };

    bool m_connected = false;
    std::unique_ptr<FingerDevice> m_device;
    std::vector<std::unique_ptr<FingerDevice>> m_retired;
};
