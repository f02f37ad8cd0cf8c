#include "COSAPI/transport/BaseAPIEx_TarskModule.h"

#include <algorithm>
#include <vector>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

// The caller's record (zeroed when there is none) with the direction set.
ProtocalParam_TarskModule directed(const ProtocalParam_TarskModule *param, bool write) {
    ProtocalParam_TarskModule copy;
    if (param != nullptr) {
        copy.m_hasReadLength = param->m_hasReadLength;
        copy.m_readLength = param->m_readLength;
    }
    copy.m_write = write;
    return copy;
}

}  // namespace

BaseAPIEx_TarskModule::BaseAPIEx_TarskModule() { m_protocal.reset(new CmdProtocal_TarskModule()); }

uint32_t BaseAPIEx_TarskModule::sendOutput(void *handle, void *context, const CmdCryptParam *key,
                                           const CmdControlParam *, ProtocalParam_TarskModule *param,
                                           const CmdSet *request) {
    return cosapi::cosapiGuard([&]() -> uint32_t {
        ProtocalParam_TarskModule local = directed(param, true);
        return SerialIo::writeRequest(m_protocal.get(), handle, context, key, &local, request,
                                      SerialIo::WriteOptions());
    });
}

uint32_t BaseAPIEx_TarskModule::sendInput(void *handle, void *context, const CmdCryptParam *key,
                                          const CmdControlParam *, ProtocalParam_TarskModule *param,
                                          CmdSet *reply) {
    return cosapi::cosapiGuard([&]() -> uint32_t {
        if (!m_protocal || reply == nullptr) return COSAPI_ARGUMENTBAD;
        ProtocalParam_TarskModule local = directed(param, false);
        std::vector<unsigned char> request(COSAPI_TRANSPORT_BUFFER_SIZE);
        size_t requestLen = request.size();
        uint32_t rc = m_protocal->wrapCmd(key, &local, reply, request.data(), &requestLen);
        if (rc != COSAPI_OK) return rc;

        const size_t asked =
            local.m_hasReadLength ? local.m_readLength : ProtocalParam_TarskModule::kDefaultReadLength;
        // The buffer holds all that is asked for; a back end that claims more is refused.
        std::vector<unsigned char> in(std::max<size_t>(asked, 1));
        size_t got = 0;
        rc = disktransport::exchange(handle, static_cast<const _cosDeviceContext *>(context), DEVIO_MODE_READ,
                                     request.data(), requestLen, in.data(), asked, &got);
        if (rc != COSAPI_OK) return rc;
        return m_protocal->unwrapCmd(key, &local, in.data(), got, reply);
    });
}

uint32_t BaseAPIEx_TarskModule::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                            const CmdControlParam *control, ProtocalParam_TarskModule *param,
                                            const CmdSet *request, CmdSet *reply) {
    const uint32_t rc = sendOutput(handle, context, key, control, param, request);
    if (rc != COSAPI_OK) return rc;
    return sendInput(handle, context, key, control, param, reply);
}
