// The token operations (SKFAPI_CommandTemplate) on the customer device (COS
// type 188) over its "SAFE"/"EFAS" link: every operation makes one
// ProtocalParam_6802Corvane (a command id drawn from the OpenSSL CSPRNG,
// reserved field 1, frame type 70 04) that all its commands share; doCmdMAC
// makes its own for the challenge. Commands go plain (no channel record).
// eccSignData sends a digest signature (sign type 2) of any length as it
// stands: this device checks the length itself.
#pragma once

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"

class BaseAPIEx_6802Corvane;

class SKFAPI_6802Corvane final : public SKFAPI_CommandTemplate {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit SKFAPI_6802Corvane(BaseAPIEx_6802Corvane *transport);
    ~SKFAPI_6802Corvane() override;

    BaseAPIEx_6802Corvane *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_6802Corvane *const m_baseAPI;
};
