/*
 * Bodies behind the tax-disk interface: the destructors, and one fallback per operation that
 * ignores every argument and returns COSAPI_NOT_SUPPORTED. A subclass therefore overrides only the
 * operations its device answers, and TaxAPI_Default, which overrides none, refuses all of them.
 */
#include "COSAPI/api/tax/TaxAPI.h"

#include "COSAPI/transport/COSReturnCode.h"

// The destructor is pure in the header, yet defined here, because derived destructors call it and
// linking needs a body.
TaxAPI::~TaxAPI() = default;
TaxAPI_Default::~TaxAPI_Default() = default;

// No argument is read or checked here: null buffers and any lengths all give the same
// COSAPI_NOT_SUPPORTED, and outputs stay as the caller left them.
uint32_t TaxAPI::getChallenge(void *, void *, unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t TaxAPI::initKey(void *, void *, unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t TaxAPI::importManagePubKey(void *, void *, const unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t TaxAPI::readProtectPubKey(void *, void *, unsigned char *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t TaxAPI::exportKeys(void *, void *, unsigned char, unsigned char *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t TaxAPI::internalAuth(void *, void *, const unsigned char *, size_t, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t TaxAPI::openDiskOnline(void *, void *, const unsigned char *, size_t, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t TaxAPI::openDiskOffline(void *, void *, const unsigned char *, size_t, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t TaxAPI::externalAuth(void *, void *, unsigned char, const unsigned char *, size_t, const unsigned char *,
                              size_t) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t TaxAPI::getAuthState(void *, void *, unsigned int, unsigned int *) { return COSAPI_NOT_SUPPORTED; }
uint32_t TaxAPI::clearAuthState(void *, void *) { return COSAPI_NOT_SUPPORTED; }
uint32_t TaxAPI::setWorkMode(void *, void *, unsigned char) { return COSAPI_NOT_SUPPORTED; }
uint32_t TaxAPI::getWorkMode(void *, void *, unsigned char *) { return COSAPI_NOT_SUPPORTED; }
