/*
 * Builds the HID token's device API with the firmware erase enabled.
 */
#include "COSAPI/api/devmgmt/DevAPI_SKFKey.h"

DevAPI_SKFKey::DevAPI_SKFKey(BaseAPIEx_HIDKey *transport) : SKFTokenDev(transport, true) {}

DevAPI_SKFKey::~DevAPI_SKFKey() = default;

