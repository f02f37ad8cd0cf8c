/*
 * SKF device management over the mass-storage link. Device information takes up to two exchanges:
 * a token-info APDU, then, when the version is asked for, a module version command.
 */
#include "COSAPI/api/devmgmt/DevAPI_CommMassExSKF.h"

#include "COSAPI/api/devmgmt/SKFTokenInfo.h"
#include "COSAPI/api/devmgmt/SModuleDevCommands.h"
#include "COSAPI/transport/CmdSet_APDU.h"

using namespace cosapi::massdisk;

DevAPI_CommMassExSKF::DevAPI_CommMassExSKF(BaseAPIEx_CommMassEx *transport)
    : DevAPI_MassSKF(MassDiskLink(transport), kSupportedDevInfo, COSAPI_BASEAPI_INVALID),
      m_moduleParser(new RecvParser_SModule) {}

DevAPI_CommMassExSKF::~DevAPI_CommMassExSKF() = default;

uint32_t DevAPI_CommMassExSKF::getDeviceInfo(void *handle, void *context, unsigned int flags,
                                             _COSAPI_DevInfo *info) {
    // The checks run in this order: link readiness, then info, then any flag outside the supported
    // mask, which answers COSAPI_NOT_SUPPORTED before anything is sent.
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int mask = 0;
    rc = getSupportedDevInfo(&mask);
    if (rc != COSAPI_OK) return rc;
    if ((flags & ~mask) != 0) return COSAPI_NOT_SUPPORTED;

    CmdSet_UKeyEx request;
    request.compose(SKF_DISK_CLA, SKF_INS_GET_DEV_INFO, 0x00, 0x00, static_cast<size_t>(0));
    CmdSet_UKeyEx reply;
    rc = m_link.apdu(handle, context, request, reply);
    if (rc != COSAPI_OK) return rc;
    rc = cosapi::devmgmt::fillSkfTokenInfo(reply.m_inData.get(), reply.m_inLen, flags, info);
    if (rc != COSAPI_OK) return rc;
    // The module version is read only when asked for. If that second exchange fails, its code is
    // returned after the token fields were already filled.
    if (flags & COSAPI_DEVINFO_VERSION) return readModuleVersion(handle, context, info);
    return COSAPI_OK;
}

uint32_t DevAPI_CommMassExSKF::readModuleVersion(void *handle, void *context, _COSAPI_DevInfo *info) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(SMODULE_INS_GET_VERSION, nullptr, 0);
    if (rc != COSAPI_OK) return rc;
    CmdSet_SModule reply;
    // The reply's input buffer is reset before sending. The module status is then mapped through
    // RecvParser_SModule before the version text is stored.
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = m_link.sendCommand(handle, context, request, reply);
    if (rc != COSAPI_OK) return rc;
    rc = RecvParser_SModule::receiveData2COSRet(reply.m_status);
    if (rc != COSAPI_OK) return rc;
    return storeVersionText(reply, info);
}
