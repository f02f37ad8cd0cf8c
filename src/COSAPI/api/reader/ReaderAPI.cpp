/*
 * Provides the reader interface's destructor body and makes every ReaderAPI_Default operation
 * answer COSAPI_NOT_SUPPORTED without touching its arguments.
 */
#include "COSAPI/api/reader/ReaderAPI.h"

#include "COSAPI/transport/COSReturnCode.h"

ReaderAPI::~ReaderAPI() = default;
ReaderAPI_Default::~ReaderAPI_Default() = default;

// Out-parameters such as the answer-to-reset buffer and its length are left unchanged.
uint32_t ReaderAPI_Default::powerOn(void *, void *, size_t, unsigned char *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t ReaderAPI_Default::powerOff(void *, void *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t ReaderAPI_Default::sendAPDU(void *, void *, size_t, const unsigned char *, size_t, unsigned char *,
                                     size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t ReaderAPI_Default::warmReset(void *, void *, size_t, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t ReaderAPI_Default::coldReset(void *, void *, size_t, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
