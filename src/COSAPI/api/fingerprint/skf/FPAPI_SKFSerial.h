// The SKF fingerprint command set (FPAPI_SKFFingerSet) over a serial line (COS 195), module packets in a zeroed
// ProtocalParam_SerialFPModule, under the transport's active channel key.
#pragma once

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFFingerSet.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SKFSerial : public FPAPI_SKFFingerSet {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit FPAPI_SKFSerial(BaseAPIEx_SerialFPModule *transport);
    ~FPAPI_SKFSerial() override;

    BaseAPIEx_SerialFPModule *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_SerialFPModule *const m_baseAPI;
};
