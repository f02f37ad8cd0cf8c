/*
 * Presents the test COS to the device-management interface with one action: clearCOS and reboot
 * both send the restart block through the object's own simple-disk link, while initdevice only
 * sets up the communication lock on the core transport.
 */
#include "COSAPI/api/devmgmt/DevAPI_FPDiskTestCOS.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"

namespace {
constexpr unsigned char kRestartTestCOS[4] = {0x00, 0x00, 0x01, 0x00};
}  // namespace

// m_ownTransport is declared before m_ruv, so it exists when m_ruv takes its pointer; reordering
// the members would hand m_ruv an empty pointer.
DevAPI_FPDiskTestCOS::DevAPI_FPDiskTestCOS(BaseAPIEx_VeskBV *transport)
    : m_transport(transport), m_ownTransport(new BaseAPIEx_SimpleDisk), m_ruv(m_ownTransport.get()) {}

DevAPI_FPDiskTestCOS::~DevAPI_FPDiskTestCOS() = default;

uint32_t DevAPI_FPDiskTestCOS::getSupportedDevInfo(unsigned int *mask) {
    if (!mask) return COSAPI_ARGUMENTBAD;
    *mask = 0;
    return COSAPI_OK;
}

uint32_t DevAPI_FPDiskTestCOS::getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t DevAPI_FPDiskTestCOS::initdevice(void *, void *, const unsigned char *name, size_t length) {
    if (!m_transport) return COSAPI_BASEAPI_INVALID;
    return m_transport->initCommunicateMutex(name, length);
}

uint32_t DevAPI_FPDiskTestCOS::clearCOS(void *handle, void *context, ...) { return reboot(handle, context); }

uint32_t DevAPI_FPDiskTestCOS::reboot(void *handle, void *context) {
    if (!m_ruv.present()) return COSAPI_BASEAPI_INVALID;
    return m_ruv.write(handle, context, cosapi::disk::RUV_CMD_BOOT, kRestartTestCOS, sizeof(kRestartTestCOS));
}
