// Switching a USB match-on-chip module to its loader and erasing its firmware.
//
// Both commands carry a guard as their only data, from the device-management
// settings: the to-loader guard of the loader protocol version (0xFD) and the
// clear guard block (0xFE). The module answers them before it restarts; the
// caller then disconnects and finds the module again as a loader.
#include <cstdarg>

#include "COSAPI/api/devmgmt/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevContext.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

namespace {

// The toLoader modes of the three loader protocol versions.
constexpr int kModeVersion1 = 1;
constexpr int kModeVersion2 = 3;
constexpr int kModeVersion3 = 4;

}  // namespace

uint32_t DevAPI_WBFMOCFPModulePure::toLoader(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    (void)va_arg(args, uintptr_t);
    (void)va_arg(args, uintptr_t);
    const int mode = va_arg(args, int);
    va_end(args);
    switch (mode) {
        case kModeVersion1: return fpModuleToLoader(handle, context);
        case kModeVersion2: return fpModuleToLoader_v2(handle, context);
        case kModeVersion3: return fpModuleToLoader_v3(handle, context);
        default: return COSAPI_ARGUMENTBAD;
    }
}

uint32_t DevAPI_WBFMOCFPModulePure::clearCOS(void *handle, void *context, ...) { return clearUserCOS(handle, context); }

DevAPI_WBFMOCFPModulePure::ToLoaderRules DevAPI_WBFMOCFPModulePure::toLoaderRules() const {
    return ToLoaderRules{0x7, true, 0};
}

void DevAPI_WBFMOCFPModulePure::clearGuard(unsigned char *block) const { cosapi::devmgmt::clearGuardBlock(block); }

uint32_t DevAPI_WBFMOCFPModulePure::fpModuleToLoader(void *handle, void *context) {
    return switchToLoader(handle, context, 1);
}

uint32_t DevAPI_WBFMOCFPModulePure::fpModuleToLoader_v2(void *handle, void *context) {
    return switchToLoader(handle, context, 2);
}

uint32_t DevAPI_WBFMOCFPModulePure::fpModuleToLoader_v3(void *handle, void *context) {
    return switchToLoader(handle, context, 3);
}

uint32_t DevAPI_WBFMOCFPModulePure::switchToLoader(void *handle, void *context, int version) {
    const ToLoaderRules rules = toLoaderRules();
    if (!(rules.versions & (1u << (version - 1)))) return COSAPI_ARGUMENTBAD;
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (rules.byReplyFlag && version < 3) return toLoaderByReplyFlag(handle, context, version);

    // Awaited on the caller's context: any failure is answered.
    unsigned char guard[cosapi::devmgmt::kToLoaderGuardLength];
    if (!cosapi::devmgmt::toLoaderGuard(version, guard)) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    return exchange(handle, static_cast<_cosDeviceContext *>(context), rules.activeChannel ? kActive : kPlain,
                    SMODULE_INS_TO_LOADER, guard, sizeof guard, reply);
}

uint32_t DevAPI_WBFMOCFPModulePure::toLoaderByReplyFlag(void *handle, void *context, int version) {
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    _cosDeviceContext *ctx = cosapi::devmgmt::contextFor(context, m_timeouts.toLoader, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    const ModuleCall channel = toLoaderRules().activeChannel ? kActive : kPlain;

    unsigned char guard[cosapi::devmgmt::kToLoaderGuardLength];
    if (!cosapi::devmgmt::toLoaderGuard(version, guard)) return COSAPI_ARGUMENTBAD;

    // Written only: the module restarts without an answer worth waiting for,
    // but a write that did not reach it is still a failure.
    if (m_toLoaderReply == 0)
        return m_baseAPI->moduleWrite(handle, ctx, channel, SMODULE_INS_TO_LOADER, guard, sizeof guard);

    // Written and read, as often as the transport tries a command. The module
    // may restart before it answers: once a write has reached it, a read that
    // fails for want of the device counts as the switch done (status 0). A
    // write that never reached it is reported.
    CmdSet_SModule reply;
    bool delivered = false;
    for (int attempt = 1; attempt <= BaseAPIEx_WBFKey::kMaxTries; ++attempt) {
        rc = m_baseAPI->moduleWrite(handle, ctx, channel, SMODULE_INS_TO_LOADER, guard, sizeof guard);
        if (rc != COSAPI_OK) return delivered && rc == COSAPI_COMMUNICATE_FAIL ? COSAPI_OK : rc;
        delivered = true;
        rc = m_baseAPI->moduleRead(handle, ctx, channel, reply);
        if (rc == COSAPI_OK) return RecvParser_SModule::receiveData2COSRet(reply.m_status);
        if (rc != COSAPI_COMMUNICATE_FAIL) return rc;
    }
    return COSAPI_OK;
}

uint32_t DevAPI_WBFMOCFPModulePure::clearUserCOS(void *handle, void *context) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    _cosDeviceContext *ctx = cosapi::devmgmt::contextFor(context, toLoaderRules().clearTimeoutMs, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    unsigned char block[cosapi::devmgmt::kClearGuardBlockLength];
    clearGuard(block);
    CmdSet_SModule reply;
    return exchange(handle, ctx, kActive, SMODULE_INS_CLEAR_USER_COS, block, sizeof block, reply);
}
