/*
 * Out-of-line destructors of the two Bluetooth pass-through device classes.
 */
#include "COSAPI/api/devmgmt/DevAPI_Bluetooth.h"

DevAPI_BluetoothKeyboard::~DevAPI_BluetoothKeyboard() = default;
DevAPI_BluetoothPrinter::~DevAPI_BluetoothPrinter() = default;
