/*
 * Out-of-line destructors for the SPI tunnel interface, plus the fallback implementation whose
 * five operations ignore every argument and return COSAPI_NOT_SUPPORTED.
 */
#include "COSAPI/api/spi/SPIAPI.h"

#include "COSAPI/transport/COSReturnCode.h"

// The destructor is declared pure in the header but still needs this body, because every derived
// destructor calls it.
SPIAPI::~SPIAPI() = default;
SPIAPI_Default::~SPIAPI_Default() = default;

uint32_t SPIAPI_Default::sensorSetReset(void *, void *, unsigned char) { return COSAPI_NOT_SUPPORTED; }
uint32_t SPIAPI_Default::setCS(void *, void *, unsigned char) { return COSAPI_NOT_SUPPORTED; }
uint32_t SPIAPI_Default::spiWrite(void *, void *, const unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t SPIAPI_Default::spiRead(void *, void *, unsigned char *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t SPIAPI_Default::getIntLevel(void *, void *, unsigned char *) { return COSAPI_NOT_SUPPORTED; }
