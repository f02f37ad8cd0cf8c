/*
 * Keeps one process-wide DeviceManager, created lazily behind a double-checked lock, and drives
 * its connect path. A held device is probed first. One that no longer answers is disconnected and
 * parked in the retired list, and otherwise the first enumerated module gets a new FingerDevice
 * connected with force 1. Held and retired devices are deleted only by disconnect() and
 * releaseRetired(), and a function-local collector deletes the singleton at process exit.
 */
#include "devices/DeviceManager.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "bvbio_log.h"
#include "bvbio_notify.h"

namespace {

// The acquire load in getInstance pairs with the release store, so a thread that sees a non-null
// pointer without the mutex also sees the finished manager.
std::atomic<DeviceManager *> g_instance{nullptr};
std::mutex g_instanceMutex;

const char *codeName(uint32_t code) { return BVBio_Util_GetCOSAPIRetString(static_cast<int>(code)); }

}  // namespace

DeviceManager *DeviceManager::getInstance() {
    DeviceManager *instance = g_instance.load(std::memory_order_acquire);
    if (instance) return instance;
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // Read again under the mutex because another thread may have created the instance between the
    // first check and the lock; a second new would leave two managers.
    instance = g_instance.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new DeviceManager();
        g_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

DeviceManager::_GarbageCollector::~_GarbageCollector() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // exchange leaves the pointer null, so a later getInstance builds a fresh manager instead of
    // returning the deleted one.
    delete g_instance.exchange(nullptr);
}

DeviceManager::~DeviceManager() { disconnect(); }

uint32_t DeviceManager::getDevice(FingerDevice **device, unsigned char &alreadyConnected) {
    if (!device) return COSAPI_ARGUMENTBAD;
    const uint32_t rc = connect(alreadyConnected);
    if (rc == COSAPI_OK) *device = m_device.get();
    return rc;
}

uint32_t DeviceManager::connect(unsigned char &alreadyConnected) {
    try {
        if (m_connected) {
            if (!m_device) return COSAPI_OK;
            // Force 0 only probes the held connection; a failed probe falls through to a full
            // rebuild below.
            if (m_device->connect(alreadyConnected, 0) == COSAPI_OK) return COSAPI_OK;
            // The module no longer answers on this connection: start afresh.
            // The old device stays until the framework's record lets go of it.
            m_device->disconnect();
            m_retired.push_back(std::move(m_device));
            m_connected = false;
        }

        // count goes in as the buffer capacity and comes back as the number of modules found; only
        // the first element is used.
        std::vector<_COSAPI_ENUM_ELEMENT> elements(FingerDevice::kEnumCapacity);
        size_t count = elements.size();
        uint32_t rc = FingerDevice::enumDevice(elements.data(), &count);
        BVBIO_LOG("enumDevice return %s", codeName(rc));
        if (rc != COSAPI_OK) return rc;
        if (count == 0) return COSAPI_ENUM_FAIL;

        m_device.reset(new FingerDevice(&elements[0]));
        rc = m_device->connect(alreadyConnected, 1);
        BVBIO_LOG("connect return %s", codeName(rc));
        if (rc != COSAPI_OK) {
            m_device.reset();
            return rc;
        }
        m_connected = true;
        // Constructed on the first successful connect, so by the reverse-order rule for statics it
        // is destroyed before statics whose construction finished earlier.
        static _GarbageCollector collector;
        return COSAPI_OK;
    } catch (const std::bad_alloc &) {
        m_device.reset();
        m_connected = false;
        return COSAPI_HOST_MEMORY;
    }
}

void DeviceManager::releaseRetired() { m_retired.clear(); }

uint32_t DeviceManager::disconnect() {
    if (m_connected) {
        m_connected = false;
        m_device.reset();
    }
    releaseRetired();
    return COSAPI_OK;
}
