// Disk answers read by the fingerprint, PIN, tax, module-firmware and loader
// objects of the SCSI fingerprint disks: whatever the lengths, statuses and
// bytes in the answers, the operations answer 0 or a defined COSAPI code,
// never report more entries than the caller's array holds, never write a
// name beyond the caller's buffer and always terminate it.
//
// Input: a sequence of answers, each a 2-byte big-endian length and that many
// bytes (a length beyond the input takes what is left). A raw read (the
// loader's RUV blocks) gets the answer as it stands, cut to the bytes asked
// for; a framed read (behind the READ BUFFER block) gets a well-formed reply
// block whose command, status and data are the answer's first byte, second
// byte and the rest, enciphered under the transport's key while the keyed
// objects run. With no answer left a read times out. Writes always succeed.
// Pauses take no time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskQMTR.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskBase.h"
#include "COSAPI/api/pin/AuthAPI_FPDiskBase.h"
#include "COSAPI/api/tax/TaxAPI_TaxDisk.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/TransportSettings.h"

namespace {

constexpr int kFuzzType = 9276;
const uint8_t *g_data = nullptr;
size_t g_size = 0;
size_t g_at = 0;
bool g_keyed = false;
int g_token = 0;

uint32_t fuzzConnect(const char *, void *, void **handle) {
    *handle = &g_token;
    return DEVIO_OK;
}
uint32_t fuzzDisconnect(void *, void *) { return DEVIO_OK; }

// A framed reply block: 00 00 00 cmd 00 status n data CRC, zeros to 512,
// enciphered under the SafeDisk key while g_keyed.
std::vector<unsigned char> replyBlock(const uint8_t *answer, size_t length) {
    std::vector<unsigned char> block(512, 0);
    const size_t n = length < 2 ? 0 : std::min<size_t>(length - 2, 500);
    block[3] = length > 0 ? answer[0] : 0;
    block[5] = length > 1 ? answer[1] : 0;
    block[6] = static_cast<unsigned char>(n >> 8);
    block[7] = static_cast<unsigned char>(n);
    if (n != 0) std::memcpy(block.data() + 8, answer + 2, n);
    const uint16_t crc = CmdProtocal_WBFKey::crc16_calc(block.data(), 8 + n);
    block[8 + n] = static_cast<unsigned char>(crc >> 8);
    block[9 + n] = static_cast<unsigned char>(crc);
    if (g_keyed) {
        unsigned char key[cosapi::transport::kSecureDiskKeyLength];
        cosapi::transport::secureDiskKey(cosapi::transport::SecureDiskKey::SafeDisk, key);
        uint64_t outLength = block.size();
        CommUtil_aes256_ecb(key, block.data(), block.size(), block.data(), &outLength, 0, 1);
    }
    return block;
}

uint32_t fuzzSend(void *, _deviceContext *control, const unsigned char *out, size_t outLength, unsigned char *in,
                  size_t *inLength) {
    if (!control || control->mode == DEVIO_MODE_WRITE) return DEVIO_OK;
    if (!in || !inLength) return DEVIO_ARGUMENTBAD;
    if (g_at + 2 > g_size) return DEVIO_TIMEOUT;
    size_t length = (static_cast<size_t>(g_data[g_at]) << 8) | g_data[g_at + 1];
    g_at += 2;
    if (length > g_size - g_at) length = g_size - g_at;
    const uint8_t *answer = g_data + g_at;
    g_at += length;
    const bool framed = outLength >= 4 && out[1] == 0x3C && out[2] == 0x01 && out[3] == 0x05;
    std::vector<unsigned char> bytes =
        framed ? replyBlock(answer, length) : std::vector<unsigned char>(answer, answer + length);
    const size_t n = std::min(bytes.size(), *inLength);
    if (n != 0) std::memcpy(in, bytes.data(), n);
    *inLength = n;
    return DEVIO_OK;
}

const DeviceIoFuncList kFuzzList = {nullptr, fuzzConnect, fuzzDisconnect, fuzzSend, nullptr};

uint64_t g_now = 0;
uint64_t fuzzNow(void *) { return g_now; }
void fuzzPause(void *, uint32_t milliseconds) { g_now += milliseconds; }
const cosapi::transport::Clock kFuzzClock = {fuzzNow, fuzzPause, nullptr};

void check(uint32_t code) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static DeviceIoHandle *handle = [] {
        cosapi::transport::setClock(&kFuzzClock);
        DeviceIo_AddUserDeviceType(kFuzzType, &kFuzzList);
        DeviceIoEnumElement element{};
        element.deviceType = kFuzzType;
        DeviceIoHandle *h = nullptr;
        DeviceIo_Connect_Ex(&element, nullptr, &h);
        return h;
    }();
    if (!handle) return 0;
    g_data = data;
    g_size = size;
    g_at = 0;

    // In clear: the Alcor edition's fingers and PINs.
    g_keyed = false;
    BaseAPIEx_VeskBV veskBV;
    FPAPI_FPDiskBase fp(&veskBV, false);
    _COSAPI_FPRecord records[4] = {};
    size_t count = 4;
    uint32_t rc = fp.getFPList(handle, nullptr, records, &count);
    check(rc);
    if (rc == COSAPI_OK && count > 4) __builtin_trap();
    check(fp.enrollFP(handle, nullptr, nullptr));
    _COSAPI_FPRecord fresh{};
    check(fp.getEnrollFPState(handle, nullptr, nullptr, &fresh));
    _COSAPI_VerifyFPResult results[3] = {};
    count = 3;
    rc = fp.getVerifyFPState(handle, nullptr, nullptr, results, &count);
    check(rc);
    if (rc == COSAPI_OK && count > 3) __builtin_trap();
    _COSAPI_FPRecord finger{};
    COSAPI_InitFPRecord_Index(&finger, 2);
    char name[12];
    std::memset(name, 'x', sizeof(name));
    size_t length = sizeof(name);
    rc = fp.readFPName(handle, nullptr, &finger, name, &length);
    check(rc);
    if (rc == COSAPI_OK && (length > sizeof(name) || name[length - 1] != '\0')) __builtin_trap();
    unsigned char state = 0;
    check(fp.getFPVerifyState(handle, nullptr, &finger, &state));

    AuthAPI_FPDiskBase auth(&veskBV, false);
    size_t retries = 0;
    check(auth.getRetryCount(handle, nullptr, 0, &retries));
    check(auth.getPINInitState(handle, nullptr, 0, &state));
    check(auth.getPINVerifyState(handle, nullptr, 0, &state));

    // Under the channel key: the tax application and the module firmware.
    g_keyed = true;
    TaxAPI_TaxDisk tax(&veskBV);
    unsigned char buffer[64];
    check(tax.getChallenge(handle, nullptr, buffer, 16));
    length = sizeof(buffer);
    rc = tax.exportKeys(handle, nullptr, 1, buffer, &length);
    check(rc);
    if (rc == COSAPI_OK && length > sizeof(buffer)) __builtin_trap();
    unsigned int authState = 0;
    check(tax.getAuthState(handle, nullptr, 2, &authState));
    check(tax.getWorkMode(handle, nullptr, &state));
    DevAPI_FPDiskQMTR qmtr(&veskBV);
    const unsigned char image[] = {0x55, 0xAA, 0x00, 0x30, 0x00, 0x00, 0x00, 0x01, 0x09,
                                   0x55, 0xAA, 0x00, 0x31, 0x00, 0x00, 0x00, 0x00};
    check(qmtr.updateFPModuleCOS(handle, nullptr, image, sizeof(image), nullptr, nullptr));

    // The loader's raw answers.
    g_keyed = false;
    BaseAPIEx_SimpleDisk simple;
    DevAPI_FPDiskLoader loader(&simple);
    check(loader.handshake(handle, nullptr));
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    check(loader.getDeviceInfo(handle, nullptr, 0x8, &info));
    if (std::memchr(info.pbSerialNumber, '\0', sizeof(info.pbSerialNumber)) == nullptr) __builtin_trap();

    COSAPI_FreeFPRecord(&fresh);
    return 0;
}
