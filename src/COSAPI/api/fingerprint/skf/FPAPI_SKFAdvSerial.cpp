/*
 * Wraps FPAPI_SKFSerial in SKFFingerThreaded over the serial transport, with flag false.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvSerial.h"

#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

FPAPI_SKFAdvSerial::FPAPI_SKFAdvSerial(BaseAPIEx_SerialFPModule *transport) : SKFFingerThreaded(transport, false) {}

FPAPI_SKFAdvSerial::~FPAPI_SKFAdvSerial() = default;
