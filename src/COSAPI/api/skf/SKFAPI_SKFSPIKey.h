// The token operations (SKFAPI_CommandTemplate) on a token behind the SPI key
// transport (COS type 210): every operation makes one ProtocalParam_SPIKey
// with its constructor's values (BRVL C0 headers, 100 ms polls, 10 s for a
// reply), which the chunks of a file transfer share; commands go plain (no
// channel record). The core's transport pauses 200 ms after each good reply.
#pragma once

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"

class BaseAPIEx_SPIKey;

class SKFAPI_SKFSPIKey final : public SKFAPI_CommandTemplate {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit SKFAPI_SKFSPIKey(BaseAPIEx_SPIKey *transport);
    ~SKFAPI_SKFSPIKey() override;

    BaseAPIEx_SPIKey *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_SPIKey *const m_baseAPI;
};
