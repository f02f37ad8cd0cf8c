// Printer API of the Bluetooth printer (COS type 69), over BaseAPIEx_Bluetooth.
//
// setPrinterConfig sends the settings text (without its terminating zero) as
// the data of module command 0x50 in a fingerprint-module packet, under the
// transport's channel key when one is set. The printer answers with a module
// packet as the module transports read theirs: its declared length and CRC
// checked, its payload deciphered when keyed, the status byte first, mapped by
// RecvParser_SModule. A null or empty text answers COSAPI_ARGUMENTBAD before
// anything is sent. getPrinterConfig keeps the interface's default
// (COSAPI_NOT_SUPPORTED).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/printer/PrinterAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_Bluetooth;

class PrinterAPI_BluetoothPrinter : public PrinterAPI {
public:
    static constexpr unsigned char kSetConfig = 0x50;

    // The transport is kept, not owned.
    explicit PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth *transport);
    ~PrinterAPI_BluetoothPrinter() override;

    uint32_t setPrinterConfig(void *handle, void *context, const char *settings) override;

private:
    BaseAPIEx_Bluetooth *m_baseAPI;
    std::unique_ptr<RecvParser_SModule> m_recvParser;
};
