/*
 * Provides the printer interface's destructor bodies and the COSAPI_NOT_SUPPORTED defaults of both
 * settings operations.
 */
#include "COSAPI/api/printer/PrinterAPI.h"

#include "COSAPI/transport/COSReturnCode.h"

// A pure virtual destructor still needs a body, because every derived destructor calls it.
PrinterAPI::~PrinterAPI() = default;
PrinterAPI_Default::~PrinterAPI_Default() = default;

uint32_t PrinterAPI::setPrinterConfig(void *, void *, const char *) { return COSAPI_NOT_SUPPORTED; }
uint32_t PrinterAPI::getPrinterConfig(void *, void *, char *, size_t) { return COSAPI_NOT_SUPPORTED; }
