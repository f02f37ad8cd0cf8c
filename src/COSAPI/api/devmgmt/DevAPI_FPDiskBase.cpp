/*
 * Opens and formats the fingerprint disks. initdevice takes the transport's communication lock,
 * connects the third-party channel and then pauses so the disk can take commands. The Type3
 * edition reports a narrower information mask.
 */
#include "COSAPI/api/devmgmt/DevAPI_FPDiskBase.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

namespace {
// The disk needs this long after its channel opens before it takes commands.
constexpr uint32_t kConnectPauseMs = 1100;
}  // namespace

DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_VeskBV *transport, bool channelKey)
    : DevAPI_HostAuthDisk(cosapi::disk::VendorDiskLink(transport), channelKey, kSupportedDevInfo) {}

DevAPI_FPDiskBase::~DevAPI_FPDiskBase() = default;

uint32_t DevAPI_FPDiskBase::initdevice(void *handle, void *context, const unsigned char *name, size_t length) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    rc = m_link.initCommunicateMutex(name, length);
    if (rc != COSAPI_OK) return rc;
    rc = connectThirdParty(handle, context);
    // The pause follows only a successful connect; a failed connect returns its code at once.
    if (rc == COSAPI_OK) cosapi::disk::diskPause(kConnectPauseMs);
    return rc;
}

uint32_t DevAPI_FPDiskBase::shuffle(void *handle, void *context) {
    // No data: a length of 0 and a null pointer.
    return formatDevice(handle, context, 0, nullptr, 0);
}

// Type3 answers with its own kSupportedDevInfo, which lacks the base mask's 0x80000 flag.
uint32_t DevAPI_FPDiskType3::getSupportedDevInfo(unsigned int *mask) {
    if (!mask) return COSAPI_ARGUMENTBAD;
    *mask = kSupportedDevInfo;
    return COSAPI_OK;
}
