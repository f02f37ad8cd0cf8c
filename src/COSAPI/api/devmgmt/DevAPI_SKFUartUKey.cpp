/*
 * Builds the same SKF token device over a WBF-key transport, but passes false to SKFTokenDev.
 */
#include "COSAPI/api/devmgmt/DevAPI_SKFUartUKey.h"

DevAPI_SKFUartUKey::DevAPI_SKFUartUKey(BaseAPIEx_WBFKey *transport) : SKFTokenDev(transport, false) {}

DevAPI_SKFUartUKey::~DevAPI_SKFUartUKey() = default;

