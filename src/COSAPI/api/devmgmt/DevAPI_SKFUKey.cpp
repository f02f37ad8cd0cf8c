/*
 * Builds the SKF token device over a WBF-key transport, passing true to SKFTokenDev.
 */
#include "COSAPI/api/devmgmt/DevAPI_SKFUKey.h"

DevAPI_SKFUKey::DevAPI_SKFUKey(BaseAPIEx_WBFKey *transport) : SKFTokenDev(transport, true) {}

DevAPI_SKFUKey::~DevAPI_SKFUKey() = default;

