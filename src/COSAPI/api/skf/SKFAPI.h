// The GM/T 0016 smart-token interface. Its first eight operations (algorithm
// tables and secure messaging) come before the destructor; only the destructor
// has a body, every operation is implemented by the token classes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/skf/SKFAPIType.h"

class SKFAPI {
public:
    // Type codes and algorithm identifiers; no device exchange.
    virtual uint32_t checkSignType(unsigned char type) = 0;
    virtual uint32_t checkPinType(unsigned char type) = 0;
    virtual uint32_t checkPaddingType(unsigned char type) = 0;
    virtual uint32_t checkHashAlg(uint32_t algId, uint64_t &length) = 0;
    virtual uint32_t getAlgBlockLen(uint32_t algId, uint64_t *length) = 0;
    virtual uint32_t getAlgKeyLen(uint32_t algId, uint64_t *length) = 0;
    // Secure messaging.
    virtual uint32_t encryptCmd(void *handle, void *context, uint32_t algId, const unsigned char *key,
                                size_t keyLength, const unsigned char *iv, size_t ivLength, const unsigned char *in,
                                size_t inLength, unsigned char *out, size_t *outLength, bool noPad) = 0;
    virtual uint32_t doCmdMAC(void *handle, void *context, uint32_t algId, const unsigned char *key,
                              size_t keyLength, const unsigned char *command, size_t commandLength,
                              unsigned char *mac, size_t *macLength) = 0;

    virtual ~SKFAPI() = 0;

protected:
    SKFAPI() = default;
    SKFAPI(const SKFAPI &) = delete;
    SKFAPI &operator=(const SKFAPI &) = delete;
};
