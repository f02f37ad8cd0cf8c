// The token operations (SKFAPI_CommandTemplate) on a USB key (COS types 169,
// 196, 254, 255 and the threaded 217, 220): every command is the body of a
// WBF frame ("BRVL" C0, its length, the APDU) in a fresh
// ProtocalParam_WBFKey, plain; commands that change the token are written
// once (SKFWbfKeyLink.h).
#pragma once

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"

class BaseAPIEx_WBFKey;

class SKFAPI_SKFUKey final : public SKFAPI_CommandTemplate {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit SKFAPI_SKFUKey(BaseAPIEx_WBFKey *transport);
    ~SKFAPI_SKFUKey() override;

    BaseAPIEx_WBFKey *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_WBFKey *const m_baseAPI;
};
