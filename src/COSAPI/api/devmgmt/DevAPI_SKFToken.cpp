/*
 * Shared device management of the SKF tokens. The transport, the protocol record, the information
 * set and the keys come from the binding's virtual hooks in SKFTokenDev. getDeviceInfo sends 80
 * 04, maps its status word and fills the requested fields from the record. Only when the version
 * bit is asked does it then fetch the version text in a module packet under the current key.
 * clearCOS is gated by m_erases, and the erase and the raw stream both travel with no channel key.
 */
#include "COSAPI/api/devmgmt/DevAPI_SKFToken.h"

#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/api/devmgmt/SKFTokenInfo.h"
#include "COSAPI/api/devmgmt/SModuleDevCommands.h"
#include "COSAPI/api/disk/MassDiskLink.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/RecvParser.h"

using namespace cosapi::devmgmt;

namespace {

// The class byte and instructions of the token's own APDUs: device information and firmware erase.
constexpr unsigned char kTokenCla = 0x80;
constexpr unsigned char kInsDevInfo = 0x04;
constexpr unsigned char kInsEraseFirmware = 0xED;

}  // namespace

// Both parsers are made here; getDeviceInfo refuses with COSAPI_RECVPARSER_INVALID if either is
// null.
DevAPI_SKFToken::DevAPI_SKFToken(bool erases)
    : m_recvParser(new RecvParser_SKF), m_moduleParser(new RecvParser_SModule), m_erases(erases) {}

DevAPI_SKFToken::~DevAPI_SKFToken() = default;

uint32_t DevAPI_SKFToken::getSupportedDevInfo(unsigned int *mask) {
    if (!mask) return COSAPI_ARGUMENTBAD;
    *mask = kSkfTokenDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_SKFToken::getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!hasTransport()) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser || !m_moduleParser) return COSAPI_RECVPARSER_INVALID;
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int mask = 0;
    // This is a virtual call, so the mask is whatever the concrete class reports.
    uint32_t rc = getSupportedDevInfo(&mask);
    if (rc != COSAPI_OK) return rc;
    if ((flags & ~mask) != 0) return COSAPI_NOT_SUPPORTED;

    // Request and reply are both of the binding's information-set class, so both sides of the
    // exchange share one framing.
    std::unique_ptr<CmdSet_Apdu> request = newInfoSet();
    std::unique_ptr<CmdSet_Apdu> reply = newInfoSet();
    rc = request->compose(kTokenCla, kInsDevInfo, 0x00, 0x00, static_cast<size_t>(0));
    if (rc != COSAPI_OK) return rc;
    rc = reply->resetInData();
    if (rc != COSAPI_OK) return rc;
    // infoKey() is null unless the binding overrides it; the serial token uses its current key.
    rc = exchange(handle, context, infoKey(), *request, *reply);
    if (rc != COSAPI_OK) return rc;
    // A failing status word returns here, before fillSkfTokenInfo, so info is left untouched.
    rc = RecvParser_SKF::commandRet(reply->m_sw, /*fingerprintCommand=*/false);
    if (rc != COSAPI_OK) return rc;
    rc = fillSkfTokenInfo(reply->m_inData.get(), reply->m_inLen, flags, info);
    // Without the version bit, the call ends here. Fields written by fillSkfTokenInfo stay even if
    // the version step below fails.
    if (rc != COSAPI_OK || !(flags & COSAPI_DEVINFO_VERSION)) return rc;

    CmdSet_SModule version;
    rc = version.compose(SMODULE_INS_GET_VERSION, nullptr, 0);
    if (rc != COSAPI_OK) return rc;
    CmdSet_SModule versionReply;
    rc = versionReply.resetInData();
    if (rc != COSAPI_OK) return rc;
    // The version packet always goes under the current key, unlike the information request.
    rc = exchange(handle, context, currentKey(), version, versionReply);
    if (rc != COSAPI_OK) return rc;
    // The module packet's status is mapped with RecvParser_SModule, not with the SKF status-word
    // mapping.
    rc = RecvParser_SModule::receiveData2COSRet(versionReply.m_status);
    if (rc != COSAPI_OK) return rc;
    return cosapi::massdisk::storeVersionText(versionReply, info);
}

uint32_t DevAPI_SKFToken::initdevice(void *, void *, const unsigned char *name, size_t length) {
    if (!hasTransport()) return COSAPI_BASEAPI_INVALID;
    return transportMutex(name, length);
}

uint32_t DevAPI_SKFToken::clearCOS(void *handle, void *context, ...) {
    // This is tested before the transport, so a token without the erase answers
    // COSAPI_NOT_SUPPORTED even with no transport.
    if (!m_erases) return COSAPI_NOT_SUPPORTED;
    return eraseFirmware(handle, context);
}

uint32_t DevAPI_SKFToken::eraseFirmware(void *handle, void *context) {
    if (!hasTransport()) return COSAPI_BASEAPI_INVALID;
    // The guard is filled afresh from the setting on each call.
    unsigned char guard[kTokenEraseGuardLength];
    tokenEraseGuard(guard);
    CmdSet_UKeyEx request;
    uint32_t rc = request.compose(kTokenCla, kInsEraseFirmware, 0x00, 0x00, guard, sizeof(guard));
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyEx reply;
    // The erase always travels plain, whatever channel key is active.
    rc = exchange(handle, context, nullptr, request, reply);
    if (rc != COSAPI_OK) return rc;
    return RecvParser_SKF::commandRet(reply.m_sw, /*fingerprintCommand=*/false);
}

uint32_t DevAPI_SKFToken::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                     unsigned char *reply, size_t *replyLength) {
    if (!hasTransport() || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    CmdSet_BinStream request;
    uint32_t rc = request.compose(command, length);
    if (rc != COSAPI_OK) return rc;
    CmdSet_BinStream answer;
    rc = answer.resetInData();
    if (rc != COSAPI_OK) return rc;
    // No status word is mapped; whatever the reply set holds goes to deliverReply.
    rc = exchange(handle, context, nullptr, request, answer);
    if (rc != COSAPI_OK) return rc;
    return deliverReply(answer, reply, replyLength);
}
