// A serial line read by the serial modules' transports and the objects over
// them: the module transport's sync hunt and length header, the lock module's
// packages, the simple and 6801 byte streams, and above them the device
// management of the match-on-chip, match-on-host, lock and simple modules, the
// loaders, the fingerprint lists, states, chunked and captured images, the
// self-tests and a module reply read on its own. Whatever arrives, every
// operation gives 0 or a defined COSAPI code and reports no more bytes or
// entries than the caller's buffer holds.
//
// Input: a sequence of answers, each a 2-byte big-endian length and that many
// bytes (a length beyond the input takes what is left). Each answer is put on
// the line when the host has read everything before it; its first byte says
// how (the rest is the answer's body):
//   % 4 == 0  a module packet (EF 01 FF FF ..., CRC) whose payload is the body
//   % 4 == 1  the body as it stands
//   % 4 == 2  a lock package: type 1 + body[0] % 4, code body[1], data after
//   % 4 == 3  a lock module's command package whose payload is the body
// A read takes what it asks for or what is left of the line; with nothing left
// and no answer to come, it times out. Writes always succeed. Pauses take no
// time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/devmgmt/DevAPI_LockModule.h"
#include "COSAPI/api/devmgmt/DevAPI_Serial6801Loader.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialLoaders.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialMOHFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_SerialImageModule.h"
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCDataFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/api/test/TestAPI_FPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/TransportSettings.h"
#include "tests/COSAPI/transport/serial/FuzzSupport.h"

namespace {

constexpr int kFuzzType = 9278;

using serialfuzz::check;
using serialfuzz::checkLength;
using serialfuzz::deviceInfo;

struct Pending {
    std::vector<unsigned char> bytes;  // put on the line, not read yet
    size_t read = 0;                   // of bytes
};
Pending g_pending;

void appendBe16(std::vector<unsigned char> &out, size_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// The next answer as the bytes the module puts on the line; false when none is left.
bool nextAnswer() {
    Pending &l = g_pending;
    const uint8_t *answer = nullptr;
    size_t length = 0;
    if (!serialfuzz::line().answers.next(answer, length)) return false;
    l.bytes.clear();
    l.read = 0;
    if (length == 0) return true;
    const uint8_t *body = answer + 1;
    const size_t n = length - 1;
    switch (answer[0] % 4) {
        case 0:
            CmdProtocal_WBFKey::appendModulePacket(nullptr, body, n, nullptr, 0, l.bytes);
            break;
        case 1:
            l.bytes.assign(body, body + n);
            break;
        case 2: {
            static const unsigned char kAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            CmdSet_LockModule package;
            const auto type = static_cast<CmdSet_LockModule::_PackageType>(1 + (n > 0 ? body[0] % 4 : 0));
            if (package.compose_package(type, kAddress, n > 1 ? body[1] : 0, n > 2 ? body + 2 : nullptr,
                                        n > 2 ? n - 2 : 0) == COSAPI_OK) {
                commutil::SecureBytes framed;
                CmdProtocal_WBFKey::appendLockPackage(package, framed);
                l.bytes.insert(l.bytes.end(), framed.begin(), framed.end());
            }
            break;
        }
        default:
            l.bytes = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00};
            appendBe16(l.bytes, n + 2);
            l.bytes.insert(l.bytes.end(), body, body + n);
            appendBe16(l.bytes, CmdProtocal_WBFKey::crc16_calc(body, n));
            break;
    }
    return true;
}

uint32_t lineSend(void *, _deviceContext *control, const unsigned char *, size_t, unsigned char *in,
                  size_t *inLength) {
    if (!control || control->mode == DEVIO_MODE_WRITE) {
        if (inLength) *inLength = 0;
        return DEVIO_OK;
    }
    if (!in || !inLength) return DEVIO_ARGUMENTBAD;
    Pending &l = g_pending;
    while (l.read == l.bytes.size()) {
        if (!nextAnswer()) return DEVIO_TIMEOUT;
    }
    const size_t n = std::min(*inLength, l.bytes.size() - l.read);
    std::memcpy(in, l.bytes.data() + l.read, n);
    l.read += n;
    *inLength = n;
    return DEVIO_OK;
}

void rawCommand(DevAPI &dev, void *handle, _COSAPI_CMDSET_TYPE type) {
    const unsigned char command[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x0F, 0x00, 0x12};
    unsigned char reply[40];
    size_t length = sizeof(reply);
    checkLength(dev.rawCommandEx(handle, nullptr, type, command, sizeof(command), reply, &length), length,
                sizeof(reply));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DeviceIoHandle *handle = serialfuzz::openLine(kFuzzType, lineSend, data, size);
    if (!handle) return 0;
    g_pending = Pending{};

    // The module transport: device management, fingers, the image in chunks, self-tests, loaders.
    BaseAPIEx_SerialFPModule module;
    DevAPI_SerialMOCFPModule moc(&module, 20);
    deviceInfo(moc, handle);
    FPAPI_SerialMOCFPModule fp(&module);
    _COSAPI_FPRecord *records = nullptr;
    COSAPI_NewFPRecord(3, &records);
    size_t count = 3;
    checkLength(fp.getFPList(handle, nullptr, records, &count), count, 3);
    check(fp.enrollFP(handle, nullptr, nullptr));
    check(fp.getEnrollFPState(handle, nullptr, nullptr, &records[0]));
    COSAPI_DeleteFPRecord(records, 3);
    std::vector<unsigned char> image(2048);
    size_t length = image.size();
    checkLength(fp.getSensorImage(handle, nullptr, 3, image.data(), &length), length, image.size());
    TestAPI_SerialFPModule test(&module);
    check(test.testSM4(handle, nullptr, 0));
    unsigned char signature[80];
    length = sizeof(signature);
    checkLength(test.testSM2(handle, nullptr, signature, &length), length, sizeof(signature));
    check(test.checkDeviceValid(handle, nullptr));
    CmdSet_SModule late;
    checkLength(module.moduleRead(handle, nullptr, ModuleCall::within(100), late), late.m_inLen,
                COSAPI_TRANSPORT_BUFFER_SIZE);
    FPAPI_SerialMOCDataFPModule dataFp(&module, false);
    COSAPI_NewFPRecord(3, &records);
    count = 3;
    checkLength(dataFp.getFPList(handle, nullptr, records, &count), count, 3);
    COSAPI_DeleteFPRecord(records, 3);
    FPAPI_SerialMOSFPModule imageFp(&module);
    length = image.size();
    checkLength(imageFp.getSensorImage(handle, nullptr, 0, image.data(), &length), length, image.size());
    DevAPI_SerialMOHFPModule moh(&module, 20);
    deviceInfo(moh, handle);
    DevAPI_SerialFPLoader loader(&module);
    deviceInfo(loader, handle);
    DevAPI_SerialFP2Loader loader2(&module);
    deviceInfo(loader2, handle);

    // The lock modules' packages.
    BaseAPIEx_SerialLockFPModule lockLine;
    DevAPI_SerialLockFPModule lock(&lockLine);
    deviceInfo(lock, handle);
    rawCommand(lock, handle, COSAPI_CMDSET_TYPE_LOCKMODULEBIN);
    DevAPI_SerialLock2FPModule lock2(&lockLine);
    deviceInfo(lock2, handle);
    DevAPI_SerialLock2Loader lockLoader(&lockLine);
    deviceInfo(lockLoader, handle);

    // The byte streams.
    BaseAPIEx_SerialSimple simpleLine;
    DevAPI_SerialSimple simple(&simpleLine);
    rawCommand(simple, handle, COSAPI_CMDSET_TYPE_BINSTREAM);
    BaseAPIEx_Serial6801 line6801;
    DevAPI_Serial6801Loader loader6801(&line6801);
    deviceInfo(loader6801, handle);
    return 0;
}
