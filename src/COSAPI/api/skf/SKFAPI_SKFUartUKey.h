// The token operations (SKFAPI_CommandTemplate) on a key behind a UART bridge
// (COS types 193 and the threaded 218): the WBF key's binding with the APDU
// inside a module packet (CmdSet_UartUKeyEx: EF 01 FF FF 00, flag, length,
// APDU, CRC-16/KERMIT), which the Cores' cascade transport sends in 53-byte
// pieces. The bridge carries no wide SM4 identifier (0x420, 0x440, 0x480
// and the five high-bit forms): they have no block length here, so
// doCmdMAC and padded encryptCmd refuse them before anything is sent.
#pragma once

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"

class BaseAPIEx_WBFKey;

class SKFAPI_SKFUartUKey final : public SKFAPI_CommandTemplate {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit SKFAPI_SKFUartUKey(BaseAPIEx_WBFKey *transport);
    ~SKFAPI_SKFUartUKey() override;

    BaseAPIEx_WBFKey *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_WBFKey *const m_baseAPI;
};
