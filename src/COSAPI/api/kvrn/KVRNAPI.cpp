/*
 * Gives the interface's destructor its body and KVRNAPI_Default its fallback behaviour: each
 * operation ignores its arguments, writes no output, and answers COSAPI_NOT_SUPPORTED.
 */
#include "COSAPI/api/kvrn/KVRNAPI.h"

#include "COSAPI/transport/COSReturnCode.h"

// A pure virtual destructor still needs a definition, because each derived destructor calls it.
KVRNAPI::~KVRNAPI() = default;
KVRNAPI_Default::~KVRNAPI_Default() = default;

// Outputs such as length or flag are not touched, so callers must check the code before reading
// them.
uint32_t KVRNAPI_Default::setSelfData(void *, void *, const unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t KVRNAPI_Default::setTemplate(void *, void *, const _COSAPI_FPRecord *, const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t KVRNAPI_Default::getTemplate(void *, void *, const _COSAPI_FPRecord *, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t KVRNAPI_Default::setHash(void *, void *, const _COSAPI_FPRecord *, const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t KVRNAPI_Default::getHash(void *, void *, const _COSAPI_FPRecord *, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t KVRNAPI_Default::setFingerName(void *, void *, const _COSAPI_FPRecord *, const char *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t KVRNAPI_Default::getFingerName(void *, void *, const _COSAPI_FPRecord *, char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t KVRNAPI_Default::sendFidoCommand(void *, void *, const unsigned char *, size_t, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t KVRNAPI_Default::setMultiFingerFlag(void *, void *, unsigned char) { return COSAPI_NOT_SUPPORTED; }
uint32_t KVRNAPI_Default::getMultiFingerFlag(void *, void *, unsigned char *) { return COSAPI_NOT_SUPPORTED; }
