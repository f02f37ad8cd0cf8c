/*
 * Binds the Bluetooth transport to its framing and hands each command to the shared
 * single-exchange routine.
 */
#include "COSAPI/transport/BaseAPIEx_Bluetooth.h"

#include "COSAPI/transport/SingleExchange.h"

BaseAPIEx_Bluetooth::BaseAPIEx_Bluetooth() { m_protocal.reset(new CmdProtocal_Bluetooth()); }

uint32_t BaseAPIEx_Bluetooth::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                          const CmdControlParam *, ProtocalParam_Bluetooth *param,
                                          const CmdSet *request, CmdSet *reply) {
    // The framing and the caller's handle, context, key, parameter record and sets go through
    // unchanged; the control record is not passed on.
    return singleexchange::run(m_protocal.get(), handle, context, key, param, request, reply);
}

uint32_t BaseAPIEx_Bluetooth::sendOutput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                         ProtocalParam_Bluetooth *, const CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_Bluetooth::sendInput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                        ProtocalParam_Bluetooth *, CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}
