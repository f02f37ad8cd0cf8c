// The token operations (SKFAPI_CommandTemplate) on a serial module that
// carries a token application (COS types 195 and 219): each operation makes
// one zeroed ProtocalParam_SerialFPModule, and every command of it goes under
// the transport's active channel record as it stands when the command is
// sent: enciphered while a device API has a channel key installed, plain
// while none is. The HMAC, external-key and second-form commands, which carry
// or return keys, are no exception. Raw commands travel as the caller wrote
// them (the serial framing neither frames nor enciphers a raw stream) and
// come back as the whole module frame received.
#pragma once

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"

class BaseAPIEx_SerialFPModule;

class SKFAPI_SKFSerial final : public SKFAPI_CommandTemplate {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit SKFAPI_SKFSerial(BaseAPIEx_SerialFPModule *transport);
    ~SKFAPI_SKFSerial() override;

    BaseAPIEx_SerialFPModule *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_SerialFPModule *const m_baseAPI;
};
