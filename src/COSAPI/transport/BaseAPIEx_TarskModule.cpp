/*
 * Implements the Tarsk module transport. Writes go through SerialIo::writeRequest. A read is
 * itself a request: the reply set is wrapped as a read command and exchanged through
 * disktransport::exchange for a stated or default length. Each half works on a local copy of the
 * caller's record whose direction flag it sets, so the caller's record is never changed. The
 * module-command seam turns a call's answerLength into that record and forwards to the matching
 * half.
 */
#include "COSAPI/transport/BaseAPIEx_TarskModule.h"

#include <algorithm>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

// The caller's record (zeroed when there is none) with the direction set.
ProtocalParam_TarskModule directed(const ProtocalParam_TarskModule *param, bool write) {
    // Only the two read-length fields are taken from the caller. m_write is always set below from
    // the half that calls.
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
    // The write half marks the copy as a write before the framing sees it.
    ProtocalParam_TarskModule local = directed(param, true);
    return SerialIo::writeRequest(m_protocal.get(), handle, context, key, &local, request, SerialIo::WriteOptions());
}

uint32_t BaseAPIEx_TarskModule::sendInput(void *handle, void *context, const CmdCryptParam *key,
                                          const CmdControlParam *, ProtocalParam_TarskModule *param,
                                          CmdSet *reply) {
    // Unlike sendOutput, which leaves all checks to the helper, the read half checks framing and
    // reply set itself.
    if (!m_protocal || reply == nullptr) return COSAPI_ARGUMENTBAD;
    ProtocalParam_TarskModule local = directed(param, false);
    commutil::SecureBytes request(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t requestLen = request.size();
    // The reply set is wrapped as the read command, so the same CmdSet both asks and receives.
    uint32_t rc = m_protocal->wrapCmd(key, &local, reply, request.data(), &requestLen);
    if (rc != COSAPI_OK) return rc;

    // No stated length uses the default; m_hasReadLength true with m_readLength 512 asks for
    // exactly 512 bytes.
    const size_t asked = local.m_hasReadLength ? local.m_readLength : ProtocalParam_TarskModule::kDefaultReadLength;
    // The buffer holds all that is asked for; a back end that claims more is refused.
    commutil::SecureBytes in(std::max<size_t>(asked, 1));
    size_t got = 0;
    rc = disktransport::exchange(handle, static_cast<const _cosDeviceContext *>(context), DEVIO_MODE_READ,
                                 request.data(), requestLen, in.data(), asked, &got);
    if (rc != COSAPI_OK) return rc;
    // Only the got bytes that arrived are unwrapped, with the same read-marked record used for
    // wrapping.
    return m_protocal->unwrapCmd(key, &local, in.data(), got, reply);
}

uint32_t BaseAPIEx_TarskModule::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                            const CmdControlParam *control, ProtocalParam_TarskModule *param,
                                            const CmdSet *request, CmdSet *reply) {
    // Write and read run back to back, each with its own directed copy of param.
    const uint32_t rc = sendOutput(handle, context, key, control, param, request);
    if (rc != COSAPI_OK) return rc;
    return sendInput(handle, context, key, control, param, reply);
}

// ---- the module-command seam -------------------------------------------------------

namespace {

// The parameter record of a call: the answer length it names, else the default.
ProtocalParam_TarskModule paramOf(const ModuleCall &call) {
    ProtocalParam_TarskModule param;
    // An answerLength of 0 means no stated length, so sendInput falls back to the default; 64 asks
    // for 64 bytes.
    param.m_hasReadLength = call.answerLength != 0;
    param.m_readLength = call.answerLength;
    return param;
}

}  // namespace

uint32_t BaseAPIEx_TarskModule::transact(void *handle, void *context, const ModuleCall &call,
                                         const CmdCryptParam *crypt, const CmdSet &request, CmdSet &reply) {
    // The record lives only for this call; call.control is forwarded but not read by the halves.
    ProtocalParam_TarskModule param = paramOf(call);
    return sendCommand(handle, context, crypt, call.control, &param, &request, &reply);
}

uint32_t BaseAPIEx_TarskModule::transmit(void *handle, void *context, const ModuleCall &call,
                                         const CmdCryptParam *crypt, const CmdSet &request) {
    ProtocalParam_TarskModule param = paramOf(call);
    return sendOutput(handle, context, crypt, call.control, &param, &request);
}

uint32_t BaseAPIEx_TarskModule::receive(void *handle, void *context, const ModuleCall &call,
                                        const CmdCryptParam *crypt, CmdSet &reply) {
    ProtocalParam_TarskModule param = paramOf(call);
    return sendInput(handle, context, crypt, call.control, &param, &reply);
}
