/*
 * Implements the factory methods of several device cores: each getUserBaseAPI creates its device's
 * transport class through newAuxTransport, and each other getter hands buildAPI a lambda that
 * builds the API object around a BaseAPIEx. Inside the lambda the transport is cast back to the
 * class the same core's getUserBaseAPI chose, so each core's pairs must match: the Bluetooth cores
 * use the Bluetooth transport, both CCID cores the CCID key transport, the block-disk core the
 * crypt-store transport and the TF core the CCore transport.
 */
#include "COSAPI/AuxDeviceCores.h"

#include "COSAPI/api/bank/QELMAPI_CCoreTF.h"
#include "COSAPI/api/devmgmt/DevAPI_Bluetooth.h"
#include "COSAPI/api/devmgmt/DevAPI_CCIDCommon.h"
#include "COSAPI/api/devmgmt/DevAPI_CCIDFPLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_CCoreBlockDisk.h"
#include "COSAPI/api/devmgmt/DevAPI_CCoreTF.h"
#include "COSAPI/api/disk/DiskAPI_CCoreBlockDisk.h"
#include "COSAPI/api/pin/AuthAPI_CCoreTF.h"
#include "COSAPI/api/printer/PrinterAPI_BluetoothPrinter.h"
#include "COSAPI/api/reader/ReaderAPI_CCIDCommon.h"
#include "COSAPI/transport/BaseAPIEx_Bluetooth.h"
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"
#include "COSAPI/transport/BaseAPIEx_CCore.h"

namespace {

// The Core's transport in its own class; the Core built it.
BaseAPIEx_Bluetooth *bluetooth(BaseAPIEx *transport) { return static_cast<BaseAPIEx_Bluetooth *>(transport); }
// static_cast does no runtime check: handing one of these helpers a transport of another class is
// undefined behaviour, so each must only see transports built by the matching getUserBaseAPI.
BaseAPIEx_CCIDKey *reader(BaseAPIEx *transport) { return static_cast<BaseAPIEx_CCIDKey *>(transport); }
BaseAPIEx_CCore *card(BaseAPIEx *transport) { return static_cast<BaseAPIEx_CCore *>(transport); }
// The crypt-store transport is used only by CCoreBlockDiskCore in this file.
BaseAPIEx_CCoreCryptStore *store(BaseAPIEx *transport) {
    return static_cast<BaseAPIEx_CCoreCryptStore *>(transport);
}

}  // namespace

uint32_t BluetoothKeyboardCore::getUserBaseAPI(BaseAPIEx **out) { return newAuxTransport<BaseAPIEx_Bluetooth>(out); }
uint32_t BluetoothKeyboardCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_BluetoothKeyboard(bluetooth(t)); });
}

// The printer core uses the same BaseAPIEx_Bluetooth as the keyboard core and adds a PrinterAPI
// over it.
uint32_t BluetoothPrinterCore::getUserBaseAPI(BaseAPIEx **out) { return newAuxTransport<BaseAPIEx_Bluetooth>(out); }
uint32_t BluetoothPrinterCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_BluetoothPrinter(bluetooth(t)); });
}
uint32_t BluetoothPrinterCore::getPrinterAPI(PrinterAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new PrinterAPI_BluetoothPrinter(bluetooth(t)); });
}

uint32_t CCIDCommonCore::getUserBaseAPI(BaseAPIEx **out) { return newAuxTransport<BaseAPIEx_CCIDKey>(out); }
uint32_t CCIDCommonCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_CCIDCommon(reader(t)); });
}
uint32_t CCIDCommonCore::getReaderAPI(ReaderAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new ReaderAPI_CCIDCommon(reader(t)); });
}

// The fingerprint-loader core uses the same CCID key transport as CCIDCommonCore and builds its
// DevAPI from it.
uint32_t CCIDFPLoaderCore::getUserBaseAPI(BaseAPIEx **out) { return newAuxTransport<BaseAPIEx_CCIDKey>(out); }
uint32_t CCIDFPLoaderCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_CCIDFPLoader(reader(t)); });
}

uint32_t CCoreBlockDiskCore::getUserBaseAPI(BaseAPIEx **out) {
    return newAuxTransport<BaseAPIEx_CCoreCryptStore>(out);
}
uint32_t CCoreBlockDiskCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_CCoreBlockDisk(store(t)); });
}
uint32_t CCoreBlockDiskCore::getDiskAPI(DiskAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DiskAPI_CCoreBlockDisk(store(t)); });
}

// The TF core builds three API objects (auth, device and QELM), each over a BaseAPIEx_CCore.
uint32_t CCoreTFCore::getUserBaseAPI(BaseAPIEx **out) { return newAuxTransport<BaseAPIEx_CCore>(out); }
uint32_t CCoreTFCore::getAuthAPI(AuthAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new AuthAPI_CCoreTF(card(t)); });
}
uint32_t CCoreTFCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_CCoreTF(card(t)); });
}
uint32_t CCoreTFCore::getQELMAPI(QELMAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new QELMAPI_CCoreTF(card(t)); });
}
