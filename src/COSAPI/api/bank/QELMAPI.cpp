/*
 * QELMAPI gives each bank operation a body that returns COSAPI_NOT_SUPPORTED without reading its
 * arguments or sending anything. A card's class overrides only the operations its secure element
 * has, and every other call reports unsupported. None of these bodies writes an output buffer or
 * an output length, so a caller must check the return code before it reads them.
 */
#include "COSAPI/api/bank/QELMAPI.h"

#include "COSAPI/transport/COSReturnCode.h"

// The destructors are defaulted here, out of line, for both the interface and its default class.
QELMAPI::~QELMAPI() = default;
QELMAPI_Default::~QELMAPI_Default() = default;

// The key ID buffer and its length stay as the caller passed them.
uint32_t QELMAPI::getKeyID(void *, void *, unsigned int, unsigned char *, unsigned int *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t QELMAPI::keyLoaded(void *, void *, unsigned int, unsigned char *) { return COSAPI_NOT_SUPPORTED; }
// No key pair is generated, and the key slot is left unchanged.
uint32_t QELMAPI::genKeyPair(void *, void *, unsigned int, unsigned int, unsigned int) { return COSAPI_NOT_SUPPORTED; }
uint32_t QELMAPI::exportPubKey(void *, void *, unsigned int, unsigned char *, unsigned int *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t QELMAPI::importMainKey(void *, void *, const unsigned char *, const unsigned char *, unsigned int,
                                unsigned int, unsigned int) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t QELMAPI::importWorkKey(void *, void *, const unsigned char *, const unsigned char *, unsigned int,
                                unsigned int, unsigned int, unsigned char, unsigned char) {
    return COSAPI_NOT_SUPPORTED;
}
// The output buffer and the length are left untouched, like decryptWithWorkKey's.
uint32_t QELMAPI::encryptWithWorkKey(void *, void *, const unsigned char *, unsigned int, const unsigned char *,
                                     unsigned char *, unsigned int *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t QELMAPI::decryptWithWorkKey(void *, void *, const unsigned char *, unsigned int, const unsigned char *,
                                     unsigned char *, unsigned int *) {
    return COSAPI_NOT_SUPPORTED;
}
// Nothing is destroyed on the card, because the call returns before any exchange.
uint32_t QELMAPI::destroySEKey(void *, void *) { return COSAPI_NOT_SUPPORTED; }
uint32_t QELMAPI::whoAmI(void *, void *, unsigned char *, unsigned int *) { return COSAPI_NOT_SUPPORTED; }
uint32_t QELMAPI::getFlashID(void *, void *, unsigned char *, unsigned int *) { return COSAPI_NOT_SUPPORTED; }
uint32_t QELMAPI::writeCert(void *, void *, unsigned int, const unsigned char *, unsigned int) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t QELMAPI::deleteCert(void *, void *, unsigned int) { return COSAPI_NOT_SUPPORTED; }
uint32_t QELMAPI::readCert(void *, void *, unsigned int, unsigned char *, unsigned int *) {
    return COSAPI_NOT_SUPPORTED;
}
// The free-space count is not written.
uint32_t QELMAPI::getFreeSpaceSize(void *, void *, unsigned int *) { return COSAPI_NOT_SUPPORTED; }
uint32_t QELMAPI::deleteAllCerts(void *, void *) { return COSAPI_NOT_SUPPORTED; }
