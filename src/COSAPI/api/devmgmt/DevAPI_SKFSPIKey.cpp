/*
 * Builds the SPI token's device API with the firmware erase enabled. clearCOS ignores its variadic
 * arguments and erases through clearUserCOS.
 */
#include "COSAPI/api/devmgmt/DevAPI_SKFSPIKey.h"

DevAPI_SKFSPIKey::DevAPI_SKFSPIKey(BaseAPIEx_SPIKey *transport) : SKFTokenDev(transport, true) {}

DevAPI_SKFSPIKey::~DevAPI_SKFSPIKey() = default;

uint32_t DevAPI_SKFSPIKey::clearCOS(void *handle, void *context, ...) { return clearUserCOS(handle, context); }

uint32_t DevAPI_SKFSPIKey::clearUserCOS(void *handle, void *context) { return eraseFirmware(handle, context); }
