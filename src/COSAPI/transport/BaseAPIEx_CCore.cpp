/*
 * Implements two crypto TF card transports. BaseAPIEx_CCore hands each command exchange to
 * singleexchange::run with its CCore framing. BaseAPIEx_CCoreCryptStore passes the caller's
 * context straight to disktransport::exchange with no data or reply buffers. Neither offers a
 * separate write or read phase.
 */
#include "COSAPI/transport/BaseAPIEx_CCore.h"

#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/SingleExchange.h"

// ---- commands ---------------------------------------------------------------------

BaseAPIEx_CCore::BaseAPIEx_CCore() { m_protocal.reset(new CmdProtocal_CCore()); }

uint32_t BaseAPIEx_CCore::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                      const CmdControlParam *, ProtocalParam_CCore *param, const CmdSet *request,
                                      CmdSet *reply) {
    // The framing object, key and parameter record all go to the shared single-exchange path; the
    // control record is dropped.
    return singleexchange::run(m_protocal.get(), handle, context, key, param, request, reply);
}

uint32_t BaseAPIEx_CCore::sendOutput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                     ProtocalParam_CCore *, const CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCore::sendInput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                    ProtocalParam_CCore *, CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}

// ---- block store ------------------------------------------------------------------

BaseAPIEx_CCoreCryptStore::BaseAPIEx_CCoreCryptStore() { m_protocal.reset(new CmdProtocal_CCoreCryptStore()); }

uint32_t BaseAPIEx_CCoreCryptStore::sendCommand(void *handle, void *context, const CmdCryptParam *,
                                                const CmdControlParam *, ProtocalParam_CCoreCryptStore *,
                                                const CmdSet *, CmdSet *) {
    const auto *caller = static_cast<const _cosDeviceContext *>(context);
    // The transfer mode comes from the caller's context, or 0 when there is none. The key, records
    // and sets passed in are not forwarded.
    return disktransport::exchange(handle, caller, caller != nullptr ? caller->mode : 0, nullptr, 0, nullptr, 0,
                                   nullptr);
}

uint32_t BaseAPIEx_CCoreCryptStore::sendOutput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                               ProtocalParam_CCoreCryptStore *, const CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCoreCryptStore::sendInput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                              ProtocalParam_CCoreCryptStore *, CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}
