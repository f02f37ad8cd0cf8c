/*
 * Binds the SKF finger command set to the serial module through a keyed link of
 * ProtocalParam_SerialFPModule records, with the default profile: one state attempt, no pause, and
 * index-only lists.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFSerial.h"

#include "COSAPI/api/fingerprint/skf/SKFFingerLinks.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

FPAPI_SKFSerial::FPAPI_SKFSerial(BaseAPIEx_SerialFPModule *transport)
    : FPAPI_SKFFingerSet(
          cosapi::skffp::keyedLink<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>(transport),
          cosapi::skffp::FingerProfile()),
      m_baseAPI(transport) {}

FPAPI_SKFSerial::~FPAPI_SKFSerial() = default;
