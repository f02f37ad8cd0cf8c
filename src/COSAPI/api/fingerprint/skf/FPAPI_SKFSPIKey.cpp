/*
 * Binds the SKF finger command set to the SPI key through a plain link of ProtocalParam_SPIKey
 * records, with the default profile.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFSPIKey.h"

#include "COSAPI/api/fingerprint/skf/SKFFingerLinks.h"
#include "COSAPI/transport/BaseAPIEx_SPIKey.h"

FPAPI_SKFSPIKey::FPAPI_SKFSPIKey(BaseAPIEx_SPIKey *transport)
    : FPAPI_SKFFingerSet(cosapi::skffp::plainLink<BaseAPIEx_SPIKey, ProtocalParam_SPIKey>(transport),
                         cosapi::skffp::FingerProfile()),
      m_baseAPI(transport) {}

FPAPI_SKFSPIKey::~FPAPI_SKFSPIKey() = default;
