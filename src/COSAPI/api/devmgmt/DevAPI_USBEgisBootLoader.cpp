/*
 * Drives the sensor vendor's USB boot loader to flash a firmware image. Every loader step goes
 * through loaderCommand, which sends the bytes unframed and, when asked, requires the reply to
 * start with 00 00. downloadFPModuleCOS runs open, erase, chunked writes and reset in that order,
 * and stops at the first refused step. Raw commands are handed to the shared module-command helper
 * by command-set type.
 */
#include "COSAPI/api/devmgmt/DevAPI_USBEgisBootLoader.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"

using cosapi::devmgmt::progressPercent;
using cosapi::devmgmt::reportProgress;

namespace {

constexpr unsigned char kOpen = 0x10;
constexpr unsigned char kErase = 0x22;
constexpr unsigned char kWrite = 0x21;
constexpr unsigned char kReset[] = {0x12, 0x01};
constexpr unsigned char kWriteMode = 0x01;

// Little-endian: kFlashBase 0x80000000 becomes the bytes 00 00 00 80.
void putLe32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Keeps only the low 16 bits; the largest chunk, 4096 (0x1000), is written as 00 10.
void putLe16(unsigned char *at, size_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

DevAPI_USBEgisBootLoader::DevAPI_USBEgisBootLoader(BaseAPIEx_WBFKey *transport) : m_baseAPI(transport) {}

DevAPI_USBEgisBootLoader::~DevAPI_USBEgisBootLoader() = default;

uint32_t DevAPI_USBEgisBootLoader::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = 0;
    return COSAPI_OK;
}

// The mask is 0, so any nonzero flags give COSAPI_NOT_SUPPORTED, and flags 0 give COSAPI_OK
// without touching info.
uint32_t DevAPI_USBEgisBootLoader::getDeviceInfo(void *, void *, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int supported = 0;
    const uint32_t rc = getSupportedDevInfo(&supported);
    if (rc != COSAPI_OK) return rc;
    if (flags & ~supported) return COSAPI_NOT_SUPPORTED;
    return COSAPI_OK;
}

uint32_t DevAPI_USBEgisBootLoader::downloadCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    // imageArgs reads the variadic list in the order image, length, progress, user, so callers
    // must pass the values that way.
    const cosapi::devmgmt::ImageArgs a = cosapi::devmgmt::imageArgs(args);
    va_end(args);
    return downloadFPModuleCOS(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_USBEgisBootLoader::loaderCommand(void *handle, void *context, const unsigned char *bytes, size_t length,
                                              bool check) {
    CmdSet_PureBinStream request;
    uint32_t rc = request.compose(bytes, length);
    if (rc != COSAPI_OK) return rc;
    CmdSet_PureBinStream response;
    // The response buffer is prepared for incoming data before the exchange so that the reply can
    // be read from m_inData and m_inLen.
    rc = response.resetInData();
    if (rc != COSAPI_OK) return rc;
    ProtocalParam_WBFKey param;
    rc = m_baseAPI->sendCommand(handle, context, nullptr, nullptr, &param, &request, &response);
    // Without a check, even a failed exchange reports COSAPI_OK.
    if (!check) return COSAPI_OK;
    if (rc != COSAPI_OK) return rc;
    // A reply shorter than two bytes counts as refused, the same as a nonzero status.
    if (response.m_inLen < 2 || response.m_inData[0] != 0x00 || response.m_inData[1] != 0x00)
        return COSAPI_DEV_RUN_COMMAND_FAIL;
    return COSAPI_OK;
}

uint32_t DevAPI_USBEgisBootLoader::downloadFPModuleCOS(void *handle, void *context, const unsigned char *image,
                                                       size_t length, COSAPI_ProgressFunc progress, void *user) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // The erase below covers kEraseSize bytes only: a larger image would be
    // written over flash that was never erased, so it is refused before the
    // loader is touched.
    if ((!image && length != 0) || length > kEraseSize) return COSAPI_ARGUMENTBAD;

    reportProgress(progress, user, 0);
    uint32_t rc = loaderCommand(handle, context, &kOpen, 1, true);
    if (rc != COSAPI_OK) return rc;

    // The aggregate initialiser zeroes bytes 1 to 11; bytes 1 to 4 then receive the address and 5
    // to 8 the size, which leaves 9 to 11 at zero.
    unsigned char erase[12] = {kErase};
    putLe32(erase + 1, kFlashBase);
    putLe32(erase + 5, kEraseSize);
    rc = loaderCommand(handle, context, erase, sizeof erase, true);
    if (rc != COSAPI_OK) return rc;

    // The vector is zero-filled, so bytes 8 and 9 of the header stay 00 00 for every write.
    std::vector<unsigned char> write(kWriteHeader + kMaxWrite);
    write[0] = kWrite;
    write[5] = kWriteMode;
    size_t offset = 0;
    for (;;) {
        // For 10000 bytes the chunks are 4096, 4096 and 1808. For 8192 bytes they are 4096, 4096
        // and then an empty write. For 0 bytes there is a single empty write.
        const size_t take = length - offset < kMaxWrite ? length - offset : kMaxWrite;
        putLe32(write.data() + 1, kFlashBase + static_cast<uint32_t>(offset));
        putLe16(write.data() + 6, take);
        // The copy is skipped for an empty chunk, so a null image with length 0 is never
        // dereferenced.
        if (take != 0) std::memcpy(write.data() + kWriteHeader, image + offset, take);
        rc = loaderCommand(handle, context, write.data(), kWriteHeader + take, true);
        if (rc != COSAPI_OK) return rc;
        // The write of the remainder ends the image, even when it carries nothing.
        if (take < kMaxWrite) break;
        offset += take;
        // Progress is reported only after full blocks, so the final short write goes straight to
        // the 100 reported after the reset.
        reportProgress(progress, user, progressPercent(offset, length));
    }

    // Sent unchecked, so neither the reply nor a transport error changes the result.
    loaderCommand(handle, context, kReset, sizeof kReset, false);
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}

uint32_t DevAPI_USBEgisBootLoader::rawCommand(void *handle, void *context, const unsigned char *command,
                                               size_t length, unsigned char *reply, size_t *replyLength) {
    // Fixes the type to a module packet and shares the path of rawCommandEx.
    return rawCommandEx(handle, context, COSAPI_CMDSET_TYPE_SMODULE, command, length, reply, replyLength);
}

uint32_t DevAPI_USBEgisBootLoader::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                                 const unsigned char *command, size_t length, unsigned char *reply,
                                                 size_t *replyLength) {
    return cosapi::devmgmt::rawModuleCommandOfType(m_baseAPI, handle, context, type, command, length, reply, replyLength);
}
