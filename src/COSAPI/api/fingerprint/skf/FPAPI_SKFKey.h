// The SKF fingerprint command set (FPAPI_SKFFingerSet) over the HID key transport (COS 9), channel 0xD0 in a fresh
// ProtocalParam_HIDSKFKey per command, plain; the only plain binding whose list gives data-type-2 records the user
// identifier.
#pragma once

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFFingerSet.h"

class BaseAPIEx_HIDKey;

class FPAPI_SKFKey : public FPAPI_SKFFingerSet {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit FPAPI_SKFKey(BaseAPIEx_HIDKey *transport);
    ~FPAPI_SKFKey() override;

    BaseAPIEx_HIDKey *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_HIDKey *const m_baseAPI;
};
