// The token operations (SKFAPI_CommandTemplate) on a token behind the HID key
// transport (COS types 9 and 140): every command goes out on channel 0xD0 in
// a fresh ProtocalParam_HIDSKFKey, plain (the transport's channel key is not
// used). The core's transport decides whether a trailing report follows a
// reply (SKFCore builds it never to read one).
#pragma once

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"

class BaseAPIEx_HIDKey;

class SKFAPI_SKFKey final : public SKFAPI_CommandTemplate {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit SKFAPI_SKFKey(BaseAPIEx_HIDKey *transport);
    ~SKFAPI_SKFKey() override;

    BaseAPIEx_HIDKey *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_HIDKey *const m_baseAPI;
};
