// Device APIs of the Bluetooth keyboard (COS type 42) and printer (COS type
// 69), over BaseAPIEx_Bluetooth: opening (no lock for this transport) and raw
// pass-through of the caller's bytes, one write-then-read exchange each. The
// printer's settings are its printer API's (PrinterAPI_BluetoothPrinter).
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_Bluetooth.h"

class DevAPI_BluetoothKeyboard : public DevAPI_PassThrough<BaseAPIEx_Bluetooth, ProtocalParam_Bluetooth> {
public:
    explicit DevAPI_BluetoothKeyboard(BaseAPIEx_Bluetooth *transport) : DevAPI_PassThrough(transport) {}
    ~DevAPI_BluetoothKeyboard() override;
};

class DevAPI_BluetoothPrinter : public DevAPI_PassThrough<BaseAPIEx_Bluetooth, ProtocalParam_Bluetooth> {
public:
    explicit DevAPI_BluetoothPrinter(BaseAPIEx_Bluetooth *transport) : DevAPI_PassThrough(transport) {}
    ~DevAPI_BluetoothPrinter() override;
};
