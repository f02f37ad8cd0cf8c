/*
 * Base-class defaults for PIN management: each operation ignores its arguments and answers
 * COSAPI_NOT_SUPPORTED, so a subclass overrides only the operations its device has and inherits
 * this answer for the rest.
 */
#include "COSAPI/api/pin/AuthAPI.h"

#include "COSAPI/transport/COSReturnCode.h"

// AuthAPI's destructor is pure virtual yet still needs this body, because every derived destructor
// calls it.
AuthAPI::~AuthAPI() = default;
AuthAPI_Default::~AuthAPI_Default() = default;

uint32_t AuthAPI::initPIN(void *, void *, unsigned char, const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t AuthAPI::verifyPIN(void *, void *, unsigned char, const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t AuthAPI::changePIN(void *, void *, unsigned char, const unsigned char *, size_t, const unsigned char *,
                            size_t) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t AuthAPI::reloadPIN(void *, void *, unsigned char, const unsigned char *, size_t, unsigned char,
                            const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}
// Output pointers are left untouched here, so a caller must check the return code before reading
// count or state.
uint32_t AuthAPI::getRetryCount(void *, void *, unsigned char, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t AuthAPI::getPINInitState(void *, void *, unsigned char, unsigned char *) { return COSAPI_NOT_SUPPORTED; }
uint32_t AuthAPI::clearPINState(void *, void *, unsigned char) { return COSAPI_NOT_SUPPORTED; }
uint32_t AuthAPI::getPINVerifyState(void *, void *, unsigned char, unsigned char *) { return COSAPI_NOT_SUPPORTED; }
