/*
 * Wraps FPAPI_SKFUartUKey in SKFFingerThreaded over the WBF key, with flag true.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvUartUKey.h"

#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

FPAPI_SKFAdvUartUKey::FPAPI_SKFAdvUartUKey(BaseAPIEx_WBFKey *transport) : SKFFingerThreaded(transport, true) {}

FPAPI_SKFAdvUartUKey::~FPAPI_SKFAdvUartUKey() = default;
