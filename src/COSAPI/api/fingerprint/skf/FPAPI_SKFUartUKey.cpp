/*
 * Builds the UART-bridged key on the shared SKF command set. It uses a plain link that composes
 * APDUs in CmdSet_UartUKeyEx.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUartUKey.h"

#include "COSAPI/api/fingerprint/skf/SKFFingerLinks.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

using namespace cosapi::skffp;

namespace {

FingerProfile profile() {
    FingerProfile p;
    // Two attempts means the first state exchange of a poll is retried once.
    p.stateAttempts = 2;
    p.verifyRetryPauseMs = kUartVerifyRetryPauseMs;
    return p;
}

}  // namespace

FPAPI_SKFUartUKey::FPAPI_SKFUartUKey(BaseAPIEx_WBFKey *transport)
    : FPAPI_SKFFingerSet(plainLink<BaseAPIEx_WBFKey, ProtocalParam_WBFKey, CmdSet_UartUKeyEx>(transport), profile()),
      m_baseAPI(transport) {}

FPAPI_SKFUartUKey::~FPAPI_SKFUartUKey() = default;
