/*
 * Default bodies of the self-test interface: each operation ignores its arguments and answers
 * COSAPI_NOT_SUPPORTED, so a device class overrides only the tests it has.
 */
#include "COSAPI/api/test/TestAPI.h"

#include "COSAPI/transport/COSReturnCode.h"

// Declared pure, yet it needs this body because every derived destructor calls it.
TestAPI::~TestAPI() = default;
TestAPI_Default::~TestAPI_Default() = default;

uint32_t TestAPI::testSM4(void *, void *, unsigned char) { return COSAPI_NOT_SUPPORTED; }
uint32_t TestAPI::testSM2(void *, void *, unsigned char *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t TestAPI::checkDeviceValid(void *, void *) { return COSAPI_NOT_SUPPORTED; }
uint32_t TestAPI::writeIndexFile(void *, void *, unsigned char, unsigned short, unsigned char *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t TestAPI::getQuantumKeyUsage(void *, void *, unsigned char, unsigned int *) { return COSAPI_NOT_SUPPORTED; }
