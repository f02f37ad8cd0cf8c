// The SKF fingerprint command set (FPAPI_SKFFingerSet) of the SKF disk behind
// the mass-storage transport (COS 249, 253): each APDU goes out in a fresh
// ProtocalParam_CommMassEx with the standard mass-storage values, plain, in
// the disk's write block; its list gives data-type-2 records the user
// identifier, as the HID key's does.
#pragma once

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFFingerSet.h"

class BaseAPIEx_CommMassEx;

class FPAPI_CommMassExSKF final : public FPAPI_SKFFingerSet {
public:
    explicit FPAPI_CommMassExSKF(BaseAPIEx_CommMassEx *transport);
    ~FPAPI_CommMassExSKF() override;

    using FPAPI_SKFFingerSet::getUserID;
    // The user identifier; the finger index is not sent (the token has one identifier).
    uint32_t getUserID(void *handle, void *context, unsigned int index, unsigned char *out);

    BaseAPIEx_CommMassEx *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_CommMassEx *const m_baseAPI;
};
