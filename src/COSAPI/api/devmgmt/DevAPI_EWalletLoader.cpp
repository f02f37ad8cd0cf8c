/*
 * Plays an update image of APDU records into the e-wallet loader over the HID transport. updateCOS
 * unpacks the variadic slots, accepts only version 1 and passes the image to updateFPModuleCOS.
 * updateFPModuleCOS checks that the transport and the receive parser exist, then hands the image
 * to the shared record player in the default HID report parameters.
 */
#include "COSAPI/api/devmgmt/DevAPI_EWalletLoader.h"

#include <cstdarg>

#include "COSAPI/api/devmgmt/ApduRecordImage.h"
#include "COSAPI/api/devmgmt/FirmwareProgress.h"

DevAPI_EWalletLoader::DevAPI_EWalletLoader(BaseAPIEx_HIDKey *transport)
    : DevAPI_PassThrough(transport), m_recvParser(new RecvParser_SKF) {}

DevAPI_EWalletLoader::~DevAPI_EWalletLoader() = default;

uint32_t DevAPI_EWalletLoader::updateCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    // imageArgs consumes the image, length, progress and user slots, so the version slot can only
    // be read after it returns.
    const cosapi::devmgmt::ImageArgs a = cosapi::devmgmt::imageArgs(args);
    const int version = va_arg(args, int);
    va_end(args);
    if (version != kUpdateFPModule) return COSAPI_ARGUMENTBAD;
    return updateFPModuleCOS(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_EWalletLoader::updateFPModuleCOS(void *handle, void *context, const unsigned char *image,
                                                 size_t length, COSAPI_ProgressFunc progress, void *user) {
    // Both checks run before any record is sent, so an object lacking either sends nothing.
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return cosapi::devmgmt::playApduRecords<ProtocalParam_HIDKey>(*m_baseAPI, handle, context, image, length,
                                                                  progress, user);
}
