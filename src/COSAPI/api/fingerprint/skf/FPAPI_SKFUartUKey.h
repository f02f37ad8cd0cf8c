// The SKF fingerprint command set (FPAPI_SKFFingerSet) on a key behind a UART
// bridge (COS 193): the APDU travels inside a fingerprint-module packet
// (CmdSet_UartUKeyEx) inside the WBF frame, plain, in a default
// ProtocalParam_WBFKey. The first state exchange of a poll is tried twice:
// at once for an enrolment, after a 100 ms pause for a verification.
#pragma once

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFFingerSet.h"

class BaseAPIEx_WBFKey;

namespace cosapi {
namespace skffp {
// The pause after a failed state exchange of a verification poll, in ms.
constexpr unsigned kUartVerifyRetryPauseMs = 100;
}  // namespace skffp
}  // namespace cosapi

class FPAPI_SKFUartUKey : public FPAPI_SKFFingerSet {
public:
    explicit FPAPI_SKFUartUKey(BaseAPIEx_WBFKey *transport);
    ~FPAPI_SKFUartUKey() override;

    BaseAPIEx_WBFKey *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_WBFKey *const m_baseAPI;
};
