#include "COSAPI/api/devmgmt/DevAPI_EWalletLoader.h"

#include <cstdarg>

#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/transport/CmdSet_APDU.h"

using cosapi::devmgmt::progressPercent;
using cosapi::devmgmt::reportProgress;

namespace {

// CLA INS P1 P2, the reserved byte, L (2, little-endian).
constexpr size_t kRecordHead = 7;

size_t dataLength(const unsigned char *record) {
    return static_cast<size_t>(record[5]) | (static_cast<size_t>(record[6]) << 8);
}

// Every record lies wholly inside the image.
bool wholeRecords(const unsigned char *image, size_t length) {
    size_t offset = 0;
    while (offset < length) {
        if (length - offset < kRecordHead) return false;
        const size_t next = kRecordHead + dataLength(image + offset);
        if (length - offset < next) return false;
        offset += next;
    }
    return true;
}

}  // namespace

DevAPI_EWalletLoader::DevAPI_EWalletLoader(BaseAPIEx_HIDKey *transport)
    : DevAPI_PassThrough(transport), m_recvParser(new RecvParser_SKF) {}

DevAPI_EWalletLoader::~DevAPI_EWalletLoader() = default;

uint32_t DevAPI_EWalletLoader::updateCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    const cosapi::devmgmt::ImageArgs a = cosapi::devmgmt::imageArgs(args);
    const int version = va_arg(args, int);
    va_end(args);
    if (version != kUpdateFPModule) return COSAPI_ARGUMENTBAD;
    return updateFPModuleCOS(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_EWalletLoader::updateFPModuleCOS(void *handle, void *context, const unsigned char *image,
                                                 size_t length, COSAPI_ProgressFunc progress, void *user) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!image && length != 0) return COSAPI_ARGUMENTBAD;
    if (!wholeRecords(image, length)) return COSAPI_ARGUMENTBAD;

    for (size_t offset = 0; offset < length;) {
        reportProgress(progress, user, progressPercent(offset, length));
        const unsigned char *record = image + offset;
        const size_t dataLen = dataLength(record);
        CmdSet_UKeyEx_LittleEndian request;
        uint32_t rc = request.compose(record[0], record[1], record[2], record[3], record + kRecordHead, dataLen);
        if (rc != COSAPI_OK) return rc;
        CmdSet_UKeyEx_LittleEndian reply;
        rc = cosapi::devmgmt::apduExchange<ProtocalParam_HIDKey>(*m_baseAPI, handle, context, nullptr, request,
                                                                 reply);
        if (rc != COSAPI_OK) return rc;
        offset += kRecordHead + dataLen;
    }
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}
