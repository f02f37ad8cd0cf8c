/*
 * Provides device management for the lock-style fingerprint module and its two loaders over the
 * HID key transport. Each versionQuery builds its class's version APDU and passes it to the shared
 * lockApdu, which chooses the caller's context or a timed copy, optionally the transport's active
 * channel key, and one of two report parameter types depending on m_commonLoaderReports.
 * getDeviceInfo copies the returned data into szVersion. Raw commands go through rawByType, which
 * maps a command-set type to a framing. Loader updates unpack the variadic arguments in updateCOS
 * and dispatch to updateFPModuleCOS, which either replays APDU records or streams encrypted blocks
 * packet by packet.
 */
#include "COSAPI/api/devmgmt/DevAPI_HIDLockModule.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/ApduRecordImage.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/api/devmgmt/DevContext.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/api/devmgmt/EncryptedBlockTransfer.h"
#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/ProtocalParam_MX704.h"

using cosapi::devmgmt::contextFor;
using cosapi::devmgmt::rawPassThrough;

namespace {

// Leaves one byte for the NUL that getDeviceInfo writes after the text, so a 128-byte szVersion
// allows 127 bytes of text.
constexpr size_t kVersionMaxLength = sizeof(_COSAPI_DevInfo::szVersion) - 1;
// This is the only mode toLoader accepts; any other value returns COSAPI_ARGUMENTBAD before
// anything is sent.
constexpr int kToLoaderMode = 1;

// The common loader's report parameters: the HID key's, without the trailing report.
struct CommonLoaderParam : ProtocalParam_HIDKey {
    // lockApdu and the transfer lambda each create a fresh instance per exchange, so every
    // exchange starts with the flag cleared.
    CommonLoaderParam() { readTrailer = 0; }
};

// The pass-through of one set type with the reports of Param.
template <class Param>
uint32_t rawByType(BaseAPIEx_HIDKey *transport, void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                   bool lockPackets, const unsigned char *command, size_t length, unsigned char *reply,
                   size_t *replyLength) {
    // The null checks run before the type switch, so a missing transport or pointer gives
    // COSAPI_BASEAPI_INVALID even when the type is also unsupported.
    if (!transport || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    switch (type) {
        case COSAPI_CMDSET_TYPE_SMODULE:
            return rawPassThrough<Param, CmdSet_SModuleBin>(transport, handle, context, nullptr, command, length,
                                                            reply, replyLength);
        case COSAPI_CMDSET_TYPE_BINSTREAM:
            return rawPassThrough<Param, CmdSet_BinStream>(transport, handle, context, nullptr, command, length,
                                                           reply, replyLength);
        case COSAPI_CMDSET_TYPE_LOCKMODULEBIN:
            // Only the module passes lockPackets true. Both loaders pass false, so for them this
            // type answers COSAPI_NOT_SUPPORTED without sending.
            if (!lockPackets) return COSAPI_NOT_SUPPORTED;
            return rawPassThrough<Param, CmdSet_LockModuleBin>(transport, handle, context, nullptr, command, length,
                                                               reply, replyLength);
        default:
            return COSAPI_NOT_SUPPORTED;
    }
}

}  // namespace

// ---- DevAPI_HIDLockBase ----------------------------------------------------------------

DevAPI_HIDLockBase::DevAPI_HIDLockBase(BaseAPIEx_HIDKey *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

DevAPI_HIDLockBase::~DevAPI_HIDLockBase() = default;

// getDeviceInfo reaches this through a virtual call, so a subclass override also changes which
// requests getDeviceInfo accepts.
uint32_t DevAPI_HIDLockBase::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_HIDLockBase::getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int supported = 0;
    uint32_t rc = getSupportedDevInfo(&supported);
    if (rc != COSAPI_OK) return rc;
    // Any requested bit outside the supported mask is refused before anything is sent.
    if (flags & ~supported) return COSAPI_NOT_SUPPORTED;
    // A request without the version bit, including flags 0, succeeds without contacting the device
    // and leaves info untouched.
    if (!(flags & COSAPI_DEVINFO_VERSION)) return COSAPI_OK;
    std::vector<unsigned char> text;
    rc = versionQuery(handle, context, text);
    if (rc != COSAPI_OK) return rc;
    // Over-long text is rejected rather than truncated.
    if (text.size() > kVersionMaxLength) return COSAPI_RECEIVE_DATA_INVALID;
    if (!text.empty()) std::memcpy(info->szVersion, text.data(), text.size());
    // An empty reply still gives a valid empty string, because the terminator lands at index 0.
    // The memcpy is skipped so that no copy is made from an empty vector's data pointer.
    info->szVersion[text.size()] = '\0';
    return COSAPI_OK;
}

uint32_t DevAPI_HIDLockBase::lockApdu(void *handle, void *context, uint64_t timeoutMs, bool activeChannel,
                                      const CmdSet_Apdu &request, CmdSet_Apdu &reply, std::vector<unsigned char> *data) {
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    // With timeoutMs 0 the caller's context is used; otherwise copy receives the time-out. Either
    // way, ctx may point into this frame and is valid only during the call.
    _cosDeviceContext *ctx = contextFor(context, timeoutMs, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    // If the reset fails, the method returns before the request is sent.
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    // When activeChannel is false, the exchange goes in plain with no crypt parameters. Only the
    // common loader's version query does this.
    const CmdCryptParam *crypt = activeChannel ? m_baseAPI->activeCryptParam() : nullptr;
    // The report type is chosen at run time. Only the common loader's constructor sets the flag,
    // so the module and the FP loader always use MX704 reports.
    rc = m_commonLoaderReports
             ? cosapi::devmgmt::apduExchange<CommonLoaderParam>(*m_baseAPI, handle, ctx, crypt, request, reply)
             : cosapi::devmgmt::apduExchange<ProtocalParam_MX704>(*m_baseAPI, handle, ctx, crypt, request, reply);
    if (rc != COSAPI_OK) return rc;
    // The caller's vector is replaced, not appended to, and it is left untouched if the exchange
    // or status mapping fails.
    if (data) data->assign(reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen);
    return COSAPI_OK;
}

// ---- DevAPI_HIDLockFPModule --------------------------------------------------------------

DevAPI_HIDLockFPModule::DevAPI_HIDLockFPModule(BaseAPIEx_HIDKey *transport) : DevAPI_HIDLockBase(transport) {}

DevAPI_HIDLockFPModule::~DevAPI_HIDLockFPModule() = default;

uint32_t DevAPI_HIDLockFPModule::versionQuery(void *handle, void *context, std::vector<unsigned char> &text) {
    CmdSet_UKey request;
    // The request carries no data. It runs on the caller's context (time-out 0) with the active
    // channel.
    uint32_t rc = request.compose(0x80, 0xFB, 0x00, 0x00, size_t{0});
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKey reply;
    return lockApdu(handle, context, 0, true, request, reply, &text);
}

uint32_t DevAPI_HIDLockFPModule::toLoader(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    (void)va_arg(args, uintptr_t);
    (void)va_arg(args, uintptr_t);
    const int mode = va_arg(args, int);
    va_end(args);
    if (mode != kToLoaderMode) return COSAPI_ARGUMENTBAD;
    return fpModuleToLoader(handle, context);
}

uint32_t DevAPI_HIDLockFPModule::fpModuleToLoader(void *handle, void *context) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    unsigned char guard[cosapi::devmgmt::kLockToLoaderGuardLength];
    // lockToLoaderGuard fills the guard, and those bytes are sent as the APDU data. The exchange
    // then runs on a copy with kToLoaderTimeoutMs rather than the caller's context.
    cosapi::devmgmt::lockToLoaderGuard(guard);
    CmdSet_UKey request;
    uint32_t rc = request.compose(0x80, 0xFE, 0x00, 0x00, guard, sizeof guard);
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKey reply;
    return lockApdu(handle, context, kToLoaderTimeoutMs, true, request, reply);
}

// Any variadic arguments are ignored; the call always goes to clearUserCOS.
uint32_t DevAPI_HIDLockFPModule::clearCOS(void *handle, void *context, ...) { return clearUserCOS(handle, context); }

uint32_t DevAPI_HIDLockFPModule::clearUserCOS(void *handle, void *context) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    CmdSet_UKey request;
    uint32_t rc = request.compose(0x80, 0x1A, 0x00, 0x00, size_t{0});
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKey reply;
    // Passing time-out 0 keeps the caller's own context for the clear command, with the active
    // channel.
    return lockApdu(handle, context, 0, true, request, reply);
}

uint32_t DevAPI_HIDLockFPModule::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                            unsigned char *reply, size_t *replyLength) {
    // Every command is framed as a binary UKey APDU with MX704 reports and no crypt parameters.
    return rawPassThrough<ProtocalParam_MX704, CmdSet_UKeyBin>(m_baseAPI, handle, context, nullptr, command, length,
                                                               reply, replyLength);
}

uint32_t DevAPI_HIDLockFPModule::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                              const unsigned char *command, size_t length, unsigned char *reply,
                                              size_t *replyLength) {
    return rawByType<ProtocalParam_MX704>(m_baseAPI, handle, context, type, true, command, length, reply,
                                          replyLength);
}

// ---- the loaders ---------------------------------------------------------------------------

DevAPI_HIDLockLoader::~DevAPI_HIDLockLoader() = default;

// handle and context are unused; only the transport creates the named communication mutex.
uint32_t DevAPI_HIDLockLoader::initdevice(void *, void *, const unsigned char *name, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(name, length);
}

uint32_t DevAPI_HIDLockLoader::updateCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    cosapi::devmgmt::ImageArgs a;
    // The return value decides whether the update goes ahead. When it is false, nothing is sent
    // and a holds no image that is used.
    const bool fingerprintFirmware = cosapi::devmgmt::updateArgs(args, &a);
    va_end(args);
    if (!fingerprintFirmware) return COSAPI_ARGUMENTBAD;
    return updateFPModuleCOS(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_HIDLockLoader::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                          unsigned char *reply, size_t *replyLength) {
    // Both loaders pass only binary streams. The report type follows m_commonLoaderReports,
    // matching the choice lockApdu makes for the same object.
    if (m_commonLoaderReports)
        return rawByType<CommonLoaderParam>(m_baseAPI, handle, context, COSAPI_CMDSET_TYPE_BINSTREAM, false, command,
                                            length, reply, replyLength);
    return rawByType<ProtocalParam_MX704>(m_baseAPI, handle, context, COSAPI_CMDSET_TYPE_BINSTREAM, false, command,
                                          length, reply, replyLength);
}

DevAPI_HIDLockFPLoader::DevAPI_HIDLockFPLoader(BaseAPIEx_HIDKey *transport) : DevAPI_HIDLockLoader(transport) {}

DevAPI_HIDLockFPLoader::~DevAPI_HIDLockFPLoader() = default;

uint32_t DevAPI_HIDLockFPLoader::versionQuery(void *handle, void *context, std::vector<unsigned char> &text) {
    CmdSet_UKeyEx_LittleEndian request;
    uint32_t rc = request.compose(0xE0, 0x04, 0x00, 0x00, size_t{0});
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyEx_LittleEndian reply;
    // This is the same version APDU as the common loader's, but it runs on the caller's context
    // with the active channel.
    return lockApdu(handle, context, 0, true, request, reply, &text);
}

uint32_t DevAPI_HIDLockFPLoader::updateFPModuleCOS(void *handle, void *context, const unsigned char *image,
                                                   size_t length, COSAPI_ProgressFunc progress, void *user) {
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // The raw context is handed on as given, and MX704 reports are always used. m_recvParser is
    // checked even though only the transport is passed to playApduRecords.
    return cosapi::devmgmt::playApduRecords<ProtocalParam_MX704>(*m_baseAPI, handle, context, image, length,
                                                                 progress, user);
}

DevAPI_HIDLockCommonLoader::DevAPI_HIDLockCommonLoader(BaseAPIEx_HIDKey *transport)
    : DevAPI_HIDLockLoader(transport) {
    // Setting the flag here switches lockApdu and rawCommand to CommonLoaderParam for this object
    // only.
    m_commonLoaderReports = true;
}

DevAPI_HIDLockCommonLoader::~DevAPI_HIDLockCommonLoader() = default;

uint32_t DevAPI_HIDLockCommonLoader::versionQuery(void *handle, void *context, std::vector<unsigned char> &text) {
    CmdSet_UKeyEx_LittleEndian request;
    uint32_t rc = request.compose(0xE0, 0x04, 0x00, 0x00, size_t{0});
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyEx_LittleEndian reply;
    // Unlike the other two version queries, this one uses a kTimeoutMs copy and no channel key.
    return lockApdu(handle, context, kTimeoutMs, false, request, reply, &text);
}

uint32_t DevAPI_HIDLockCommonLoader::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                                  const unsigned char *command, size_t length, unsigned char *reply,
                                                  size_t *replyLength) {
    // Passing false means the common loader refuses lock-module packets for every type.
    return rawByType<CommonLoaderParam>(m_baseAPI, handle, context, type, false, command, length, reply,
                                        replyLength);
}

uint32_t DevAPI_HIDLockCommonLoader::updateFPModuleCOS(void *handle, void *context, const unsigned char *image,
                                                       size_t length, COSAPI_ProgressFunc progress, void *user) {
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    // The copy is made once, before the transfer. The lambda captures ctx by reference, so every
    // packet reuses the same 1000 ms copy, which lives until encryptedBlockTransfer returns.
    _cosDeviceContext *ctx = contextFor(context, kTimeoutMs, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    return cosapi::devmgmt::encryptedBlockTransfer(
        image, length, progress, user, [&](const std::vector<unsigned char> &packet) {
            CmdSet_BinStream request;
            uint32_t sent = request.compose(packet.data(), packet.size());
            if (sent != COSAPI_OK) return sent;
            CmdSet_BinStream reply;
            sent = reply.resetInData();
            if (sent != COSAPI_OK) return sent;
            CommonLoaderParam param;
            // Each packet goes as a bare binary stream without crypt parameters. Any send failure,
            // or otherwise the status that streamStatus derives from the reply, is the value the
            // lambda returns to encryptedBlockTransfer.
            sent = m_baseAPI->sendCommand(handle, ctx, nullptr, nullptr, &param, &request, &reply);
            if (sent != COSAPI_OK) return sent;
            return cosapi::devmgmt::streamStatus(reply);
        });
}
