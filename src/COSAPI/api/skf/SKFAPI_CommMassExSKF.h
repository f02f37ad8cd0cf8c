// The token operations (SKFAPI_CommandTemplate) on the mass-storage disks
// that carry a token (COS types 249 and 253): every operation fills one
// ProtocalParam_CommMassEx with the standard values (SKFMassStorageLink.h)
// that all its commands use; doCmdMAC fills its own for the challenge.
// Commands go plain (no channel record).
#pragma once

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"

class BaseAPIEx_CommMassEx;

class SKFAPI_CommMassExSKF final : public SKFAPI_CommandTemplate {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit SKFAPI_CommMassExSKF(BaseAPIEx_CommMassEx *transport);
    ~SKFAPI_CommMassExSKF() override;

    BaseAPIEx_CommMassEx *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_CommMassEx *const m_baseAPI;
};
