#include "COSAPI/AuxDeviceCores.h"

#include "COSAPI/api/bank/QELMAPI_CCoreTF.h"
#include "COSAPI/api/devmgmt/DevAPI_CCoreBlockDisk.h"
#include "COSAPI/api/devmgmt/DevAPI_CCoreTF.h"
#include "COSAPI/api/disk/DiskAPI_CCoreBlockDisk.h"
#include "COSAPI/api/pin/AuthAPI_CCoreTF.h"
#include "COSAPI/transport/BaseAPIEx_Bluetooth.h"
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"
#include "COSAPI/transport/BaseAPIEx_CCore.h"

namespace {

template <class Transport>
uint32_t newTransport(BaseAPIEx **out) {
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = new Transport();
    return COSAPI_OK;
}

// The Core's transport in its own class; the Core built it.
BaseAPIEx_CCore *card(BaseAPIEx *transport) { return static_cast<BaseAPIEx_CCore *>(transport); }
BaseAPIEx_CCoreCryptStore *store(BaseAPIEx *transport) {
    return static_cast<BaseAPIEx_CCoreCryptStore *>(transport);
}

}  // namespace

// The Bluetooth and CCID getters hand out no object until their classes land;
// each then builds its class here over the Core's transport, as the TF-card
// getters below do.

uint32_t BluetoothKeyboardCore::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_Bluetooth>(out); }
uint32_t BluetoothKeyboardCore::getDevAPI(DevAPI **out) { return getNullAPI(out); }

uint32_t BluetoothPrinterCore::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_Bluetooth>(out); }
uint32_t BluetoothPrinterCore::getDevAPI(DevAPI **out) { return getNullAPI(out); }
uint32_t BluetoothPrinterCore::getPrinterAPI(PrinterAPI **out) { return getNullAPI(out); }

uint32_t CCIDCommonCore::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_CCIDKey>(out); }
uint32_t CCIDCommonCore::getDevAPI(DevAPI **out) { return getNullAPI(out); }
uint32_t CCIDCommonCore::getReaderAPI(ReaderAPI **out) { return getNullAPI(out); }

uint32_t CCIDFPLoaderCore::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_CCIDKey>(out); }
uint32_t CCIDFPLoaderCore::getDevAPI(DevAPI **out) { return getNullAPI(out); }

uint32_t CCoreBlockDiskCore::getUserBaseAPI(BaseAPIEx **out) {
    return newTransport<BaseAPIEx_CCoreCryptStore>(out);
}
uint32_t CCoreBlockDiskCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_CCoreBlockDisk(store(t)); });
}
uint32_t CCoreBlockDiskCore::getDiskAPI(DiskAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DiskAPI_CCoreBlockDisk(store(t)); });
}

uint32_t CCoreTFCore::getUserBaseAPI(BaseAPIEx **out) { return newTransport<BaseAPIEx_CCore>(out); }
uint32_t CCoreTFCore::getAuthAPI(AuthAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new AuthAPI_CCoreTF(card(t)); });
}
uint32_t CCoreTFCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_CCoreTF(card(t)); });
}
uint32_t CCoreTFCore::getQELMAPI(QELMAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new QELMAPI_CCoreTF(card(t)); });
}
