// Printer settings. Every operation takes the DeviceIo handle and the caller's
// _cosDeviceContext (may be null) first; an operation a class does not override
// answers COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

class PrinterAPI {
public:
    virtual ~PrinterAPI() = 0;

    virtual uint32_t setPrinterConfig(void *handle, void *context, const char *settings);
    virtual uint32_t getPrinterConfig(void *handle, void *context, char *buffer, size_t size);

protected:
    PrinterAPI() = default;
    PrinterAPI(const PrinterAPI &) = delete;
    PrinterAPI &operator=(const PrinterAPI &) = delete;
};

class PrinterAPI_Default : public PrinterAPI {
public:
    PrinterAPI_Default() = default;
    ~PrinterAPI_Default() override;
};
