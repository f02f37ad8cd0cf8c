/*
 * Device API of the crypto TF card's block store. Device information and opening go to the shared
 * ccore helpers.
 */
#include "COSAPI/api/devmgmt/DevAPI_CCoreBlockDisk.h"

#include "COSAPI/api/devmgmt/CCoreDevice.h"
#include "COSAPI/transport/BaseAPIEx_CCore.h"

DevAPI_CCoreBlockDisk::DevAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore *transport) : m_baseAPI(transport) {}

DevAPI_CCoreBlockDisk::~DevAPI_CCoreBlockDisk() = default;

uint32_t DevAPI_CCoreBlockDisk::getSupportedDevInfo(unsigned int *mask) {
    return cosapi::devmgmt::ccore::supportedDevInfo(mask);
}

// A missing transport answers COSAPI_BASEAPI_INVALID before the flags are looked at.
uint32_t DevAPI_CCoreBlockDisk::getDeviceInfo(void *, void *, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    return cosapi::devmgmt::ccore::deviceInfo(*this, flags, info);
}

uint32_t DevAPI_CCoreBlockDisk::initdevice(void *, void *, const unsigned char *name, size_t length) {
    return cosapi::devmgmt::ccore::initdevice(m_baseAPI, name, length);
}
