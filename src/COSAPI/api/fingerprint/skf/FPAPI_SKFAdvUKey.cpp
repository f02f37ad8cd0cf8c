/*
 * Wraps FPAPI_SKFUKey in SKFFingerThreaded over the WBF key, flag false.
 */
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvUKey.h"

#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

FPAPI_SKFAdvUKey::FPAPI_SKFAdvUKey(BaseAPIEx_WBFKey *transport) : SKFFingerThreaded(transport, false) {}

FPAPI_SKFAdvUKey::~FPAPI_SKFAdvUKey() = default;
