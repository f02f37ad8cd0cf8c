#include "COSAPI/api/devmgmt/DevAPI_FPDiskQMTR.h"

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

namespace {
constexpr uint32_t kConnectPauseMs = 512;
}  // namespace

DevAPI_FPDiskQMTR::DevAPI_FPDiskQMTR(BaseAPIEx_VeskBV *transport)
    : DevAPI_HostAuthDisk(cosapi::disk::VendorDiskLink(transport), true, kSupportedDevInfo) {}

DevAPI_FPDiskQMTR::~DevAPI_FPDiskQMTR() = default;

uint32_t DevAPI_FPDiskQMTR::initdevice(void *handle, void *context, const unsigned char *, size_t) {
    uint32_t rc = handshake();
    if (rc != COSAPI_OK) return rc;
    rc = connectThirdParty(handle, context);
    if (rc == COSAPI_OK) cosapi::disk::diskPause(kConnectPauseMs);
    return rc;
}
