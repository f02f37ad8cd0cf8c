// The SKF fingerprint command set (FPAPI_SKFFingerSet) over the SPI key transport (COS 210), a default
// ProtocalParam_SPIKey per command, plain.
#pragma once

#include "COSAPI/api/fingerprint/skf/FPAPI_SKFFingerSet.h"

class BaseAPIEx_SPIKey;

class FPAPI_SKFSPIKey : public FPAPI_SKFFingerSet {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit FPAPI_SKFSPIKey(BaseAPIEx_SPIKey *transport);
    ~FPAPI_SKFSPIKey() override;

    BaseAPIEx_SPIKey *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_SPIKey *const m_baseAPI;
};
