// Answers read whole, one per read, by the device-level objects of the HID,
// Tarsk, CCID, Bluetooth and USB sensor-bridge transports: the HID
// match-on-chip and lock modules with their loaders, the KVRN platform calls,
// the fingerprint disk's TAVIK PIN and lock packets, the e-wallet's key
// agreement, the Tarsk module's device management, fingers, chunked image,
// self-tests and a module reply read on its own, the CCID reader's resets, the
// Bluetooth printer's configuration and the SPI tunnel. Whatever the answers
// hold, every operation gives 0 or a defined COSAPI code and reports no more
// bytes than the caller's buffer holds.
//
// Input: a sequence of answers, each a 2-byte big-endian length and that many
// bytes (a length beyond the input takes what is left). Every exchange that
// gives the device a buffer to answer in gets the next answer as it stands,
// cut to the buffer; with no answer left it times out. Writes without an
// answer buffer always succeed. Pauses take no time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDEWallet.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDLockModule.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_TarskModule.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskTAVIK.h"
#include "COSAPI/api/fingerprint/FPAPI_TarskModule.h"
#include "COSAPI/api/fingerprint/SModuleFPCommands.h"
#include "COSAPI/api/kvrn/KVRNAPI_FPModule.h"
#include "COSAPI/api/pin/AuthAPI_FPDiskTAVIK.h"
#include "COSAPI/api/printer/PrinterAPI_BluetoothPrinter.h"
#include "COSAPI/api/reader/ReaderAPI_CCIDCommon.h"
#include "COSAPI/api/spi/SPIAPI_WBFFPModule.h"
#include "COSAPI/api/test/TestAPI_FPModule.h"
#include "COSAPI/transport/BaseAPIEx_Bluetooth.h"
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"
#include "COSAPI/transport/BaseAPIEx_HIDEWallet.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_TarskModule.h"
#include "COSAPI/transport/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/TransportSettings.h"
#include "tests/COSAPI/transport/serial/FuzzSupport.h"

namespace {

constexpr int kFuzzType = 9279;

using serialfuzz::check;
using serialfuzz::checkLength;
using serialfuzz::deviceInfo;

uint32_t answerSend(void *, _deviceContext *, const unsigned char *, size_t, unsigned char *in, size_t *inLength) {
    if (!in || !inLength || *inLength == 0) {
        if (inLength) *inLength = 0;
        return DEVIO_OK;
    }
    const uint8_t *answer = nullptr;
    size_t length = 0;
    if (!serialfuzz::line().answers.next(answer, length)) return DEVIO_TIMEOUT;
    const size_t n = std::min(length, *inLength);
    if (n != 0) std::memcpy(in, answer, n);
    *inLength = n;
    return DEVIO_OK;
}

void fingers(FPAPI &fp, void *handle) {
    _COSAPI_FPRecord *records = nullptr;
    COSAPI_NewFPRecord(3, &records);
    size_t count = 3;
    checkLength(fp.getFPList(handle, nullptr, records, &count), count, 3);
    COSAPI_DeleteFPRecord(records, 3);
    std::vector<unsigned char> image(1024);
    size_t length = image.size();
    checkLength(fp.getSensorImage(handle, nullptr, 3, image.data(), &length), length, image.size());
}

void selfTests(TestAPI &test, void *handle) {
    check(test.testSM4(handle, nullptr, 0));
    unsigned char signature[80];
    size_t length = sizeof(signature);
    checkLength(test.testSM2(handle, nullptr, signature, &length), length, sizeof(signature));
    check(test.checkDeviceValid(handle, nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DeviceIoHandle *handle = serialfuzz::openLine(kFuzzType, answerSend, data, size);
    if (!handle) return 0;

    // HID reports: the match-on-chip and lock modules, their loaders, KVRN, self-tests.
    BaseAPIEx_HIDKey hid;
    DevAPI_HIDMOCFPModule moc(&hid, 24);
    deviceInfo(moc, handle);
    DevAPI_HIDLockFPModule lock(&hid);
    deviceInfo(lock, handle);
    DevAPI_HIDLockFPLoader lockLoader(&hid);
    deviceInfo(lockLoader, handle);
    DevAPI_HIDLockCommonLoader commonLoader(&hid);
    deviceInfo(commonLoader, handle);
    KVRNAPI_HIDMOCFPModule kvrn(&hid);
    _COSAPI_FPRecord finger{};
    COSAPI_InitFPRecord_Index(&finger, 1);
    unsigned char buffer[96];
    size_t length = sizeof(buffer);
    checkLength(kvrn.getTemplate(handle, nullptr, &finger, buffer, &length), length, sizeof(buffer));
    length = 32;
    checkLength(kvrn.getHash(handle, nullptr, &finger, buffer, &length), length, 32);
    char name[16];
    length = sizeof(name);
    const uint32_t rc = kvrn.getFingerName(handle, nullptr, &finger, name, &length);
    check(rc);
    if (rc == COSAPI_OK && (length > sizeof(name) || std::memchr(name, '\0', sizeof(name)) == nullptr))
        __builtin_trap();
    unsigned char flag = 0;
    check(kvrn.getMultiFingerFlag(handle, nullptr, &flag));
    const unsigned char fido[] = {0x00, 0x01, 0x00, 0x00};
    length = sizeof(buffer);
    checkLength(kvrn.sendFidoCommand(handle, nullptr, fido, sizeof(fido), buffer, &length), length, sizeof(buffer));
    TestAPI_HIDFPModule hidTest(&hid);
    selfTests(hidTest, handle);

    // The fingerprint disk's TAVIK packets: the challenge, the PIN and the lock.
    AuthAPI_FPDiskTAVIK tavik(&hid);
    const unsigned char pin[] = {'1', '2', '3', '4', '5', '6'};
    check(tavik.verifyPIN(handle, nullptr, 1, pin, sizeof(pin)));
    check(tavik.changePIN(handle, nullptr, 1, pin, sizeof(pin), pin, sizeof(pin)));
    DiskAPI_FPDiskTAVIK tavikDisk(&hid);
    check(tavikDisk.lockDisk(handle, nullptr, 1));

    // The e-wallet's key agreement.
    BaseAPIEx_HIDEWallet wallet;
    DevAPI_HIDEWallet walletDev(&wallet);
    unsigned char key[32];
    std::memset(key, 0x5A, sizeof(key));
    check(walletDev.setCommCryptKey(handle, nullptr, key, sizeof(key)));

    // The Tarsk module.
    BaseAPIEx_TarskModule tarsk;
    DevAPI_TarskModule tarskDev(&tarsk, 33);
    deviceInfo(tarskDev, handle);
    FPAPI_TarskModule tarskFp(&tarsk);
    fingers(tarskFp, handle);
    TestAPI_TarskModule tarskTest(&tarsk);
    selfTests(tarskTest, handle);
    CmdSet_SModule late;
    checkLength(tarsk.moduleRead(handle, nullptr, ModuleCall::within(100), late), late.m_inLen,
                COSAPI_TRANSPORT_BUFFER_SIZE);

    // The CCID reader's resets.
    BaseAPIEx_CCIDKey ccid;
    ReaderAPI_CCIDCommon reader(&ccid);
    unsigned char atr[40];
    length = sizeof(atr);
    checkLength(reader.warmReset(handle, nullptr, 0, atr, &length), length, sizeof(atr));
    length = sizeof(atr);
    checkLength(reader.coldReset(handle, nullptr, 0, atr, &length), length, sizeof(atr));

    // The Bluetooth printer's configuration.
    BaseAPIEx_Bluetooth bluetooth;
    PrinterAPI_BluetoothPrinter printer(&bluetooth);
    check(printer.setPrinterConfig(handle, nullptr, "density=3"));

    // The SPI tunnel behind the USB sensor bridge.
    BaseAPIEx_USBMockSPI bridge;
    SPIAPI_WBFFPModule spi(&bridge);
    length = 16;
    checkLength(spi.spiRead(handle, nullptr, buffer, &length), length, 16);
    unsigned char level = 0;
    check(spi.getIntLevel(handle, nullptr, &level));
    check(spi.setCS(handle, nullptr, 1));
    return 0;
}
