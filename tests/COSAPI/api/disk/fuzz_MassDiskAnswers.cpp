// Answers of the mass-storage disks read by their API objects: whatever the
// lengths, statuses and data of the replies, device information, challenge,
// PIN blocks, finger lists, matched indexes, names, the lock, the BV206 reply
// queue and the SKF disks' size, block and device-information answers give 0
// or a defined COSAPI code, fill no field beyond its size and report no more
// entries than the caller's array holds.
//
// Input: a sequence of answers, each a 2-byte big-endian length and that many
// bytes (a length beyond the input takes what is left). An answer whose first
// byte is even becomes a well-formed Quorin reply block (command, status and
// data from the bytes after it); otherwise the bytes after it are the reply
// body as they stand. Each becomes one tagged frame: read from the reply area
// of the BV206 disk (a longer read gets the same frame again), or announced by
// the CommMassEx disk's status block and then read. With no answer left a
// read times out. Writes always succeed. Pauses take no time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/devmgmt/DevAPI_CommMassExSKF.h"
#include "COSAPI/api/devmgmt/DevAPI_DiskBV206Quorin.h"
#include "COSAPI/api/disk/DiskAPI_CommMassExSKF.h"
#include "COSAPI/api/disk/DiskAPI_DiskBV206.h"
#include "COSAPI/api/disk/DiskAPI_DiskBV206Quorin.h"
#include "COSAPI/api/fingerprint/FPAPI_CommMassExQuorin.h"
#include "COSAPI/api/fingerprint/FPAPI_DiskBV206Quorin.h"
#include "COSAPI/api/pin/AuthAPI_DiskBV206Quorin.h"
#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"
#include "COSAPI/transport/BaseAPIEx_DiskBV206.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/TransportSettings.h"
#include "tests/COSAPI/DeviceIo/FuzzRecords.h"

namespace {

constexpr int kFuzzType = 9276;
fuzzdevice::Records g_answers;
std::vector<unsigned char> g_frame;  // the frame being read
int g_token = 0;

uint32_t fuzzConnect(const char *, void *, void **handle) {
    *handle = &g_token;
    return DEVIO_OK;
}
uint32_t fuzzDisconnect(void *, void *) { return DEVIO_OK; }

void push16(std::vector<unsigned char> &out, size_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// The next answer as a tagged frame; false when none is left.
bool nextFrame() {
    const uint8_t *answer = nullptr;
    size_t length = 0;
    if (!g_answers.next(answer, length)) return false;
    std::vector<unsigned char> body;
    if (length > 0 && answer[0] % 2 == 0) {
        const size_t n = length < 3 ? 0 : std::min<size_t>(length - 3, 4000);
        body = {0x55, 0xAA, 0x00, static_cast<unsigned char>(length > 1 ? answer[1] : 0), 0x00,
                static_cast<unsigned char>(length > 2 ? answer[2] : 0)};
        push16(body, n);
        if (n != 0) body.insert(body.end(), answer + 3, answer + 3 + n);
        push16(body, CmdProtocal_WBFKey::crc16_calc(body.data(), body.size()));
    } else if (length > 1) {
        body.assign(answer + 1, answer + std::min<size_t>(length, 4001));
    }
    g_frame = {'B', 'R', 'V', 'L', 0xC0};
    push16(g_frame, body.size());
    g_frame.insert(g_frame.end(), body.begin(), body.end());
    return true;
}

uint32_t deliver(const std::vector<unsigned char> &bytes, unsigned char *in, size_t *inLength) {
    const size_t n = std::min(bytes.size(), *inLength);
    if (n != 0) std::memcpy(in, bytes.data(), n);
    *inLength = n;
    return DEVIO_OK;
}

uint32_t fuzzSend(void *, _deviceContext *control, const unsigned char *out, size_t outLength, unsigned char *in,
                  size_t *inLength) {
    if (!control || control->mode == DEVIO_MODE_WRITE) return DEVIO_OK;
    if (!in || !inLength) return DEVIO_ARGUMENTBAD;
    const bool commMassEx = outLength >= 3 && out[1] == 0xFF;
    if (commMassEx && out[2] == 0x02) {  // status block: the next frame's length
        if (!nextFrame()) return DEVIO_TIMEOUT;
        std::vector<unsigned char> status(16, 0);
        status[0] = 1;
        status[3] = static_cast<unsigned char>(g_frame.size() >> 8);
        status[4] = static_cast<unsigned char>(g_frame.size());
        return deliver(status, in, inLength);
    }
    if (commMassEx) return deliver(g_frame, in, inLength);
    // BV206: a read of more than one sector repeats the frame being read.
    if (*inLength <= 512 && !nextFrame()) return DEVIO_TIMEOUT;
    return deliver(g_frame, in, inLength);
}

const DeviceIoFuncList kFuzzList = {nullptr, fuzzConnect, fuzzDisconnect, fuzzSend, nullptr};

uint64_t g_now = 0;
uint64_t fuzzNow(void *) { return g_now; }
void fuzzPause(void *, uint32_t milliseconds) { g_now += milliseconds; }
const cosapi::transport::Clock kFuzzClock = {fuzzNow, fuzzPause, nullptr};

void check(uint32_t code) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
}

void terminated(const char *text, size_t size) {
    if (std::memchr(text, '\0', size) == nullptr) __builtin_trap();
}

// Finger operations of either twin; the lists hold 4 records.
void fingers(FPAPI_QuorinEx &fp, void *handle) {
    _COSAPI_FPRecord *records = nullptr;
    COSAPI_NewFPRecord(4, &records);
    size_t count = 4;
    uint32_t rc = fp.getFPList(handle, nullptr, records, &count);
    check(rc);
    if (rc == COSAPI_OK && count > 4) __builtin_trap();
    check(fp.getFPList(handle, nullptr, nullptr, &count));
    check(fp.enrollFP(handle, nullptr, nullptr));
    check(fp.getEnrollFPState(handle, nullptr, nullptr, &records[0]));
    _COSAPI_VerifyFPResult *results = nullptr;
    COSAPI_NewVerifyFPResult(4, &results);
    count = 4;
    rc = fp.getVerifyFPState(handle, nullptr, nullptr, results, &count);
    check(rc);
    if (rc == COSAPI_OK && count > 4) __builtin_trap();
    COSAPI_DeleteVerifyFPResult(results, 4);
    char name[40];
    size_t length = sizeof(name);
    rc = fp.readFPName(handle, nullptr, &records[0], name, &length);
    check(rc);
    if (rc == COSAPI_OK && (length > sizeof(name) || std::strlen(name) + 1 != length)) __builtin_trap();
    check(fp.abortFP(handle, nullptr));
    COSAPI_DeleteFPRecord(records, 4);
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
    g_answers = fuzzdevice::Records{data, size, 0};
    g_frame.clear();

    // The QuorinEx disk on the BV206 transport.
    BaseAPIEx_DiskBV206 bv206;
    DevAPI_DiskBV206Quorin dev(&bv206);
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    check(dev.getDeviceInfo(handle, nullptr, DevAPI_QuorinEx::kSupportedDevInfo, &info));
    terminated(info.szVersion, sizeof(info.szVersion));
    unsigned char buffer[64];
    size_t length = 40;
    const uint32_t rc = dev.getChallenge(handle, nullptr, buffer, &length);
    check(rc);
    if (rc == COSAPI_OK && length > 40) __builtin_trap();
    AuthAPI_DiskBV206Quorin auth(&bv206);
    const unsigned char pin[16] = {};
    check(auth.verifyPIN(handle, nullptr, 1, pin, sizeof(pin)));
    check(auth.changePIN(handle, nullptr, 1, pin, sizeof(pin), pin, sizeof(pin)));
    FPAPI_DiskBV206Quorin queued(&bv206);
    fingers(queued, handle);
    DiskAPI_DiskBV206Quorin quorinDisk(&bv206);
    check(quorinDisk.lockDisk(handle, nullptr, 0));

    // The SKF disk on the BV206 transport.
    DiskAPI_DiskBV206 disk(&bv206);
    _COSAPI_LunInfo lun;
    size_t count = 1;
    check(disk.getPartitionInfo(handle, nullptr, &lun, &count));
    check(disk.readBlockData(handle, nullptr, 0, buffer, 16));

    // The mass-storage transport: the QuorinEx fingers and the SKF disk's information.
    BaseAPIEx_CommMassEx commMassEx;
    FPAPI_CommMassExQuorin direct(&commMassEx);
    fingers(direct, handle);
    DevAPI_CommMassExSKF skf(&commMassEx);
    std::memset(&info, 0, sizeof(info));
    check(skf.getDeviceInfo(handle, nullptr, DevAPI_CommMassExSKF::kSupportedDevInfo & ~COSAPI_DEVINFO_VERSION,
                            &info));
    DiskAPI_CommMassExSKF skfDisk(&commMassEx);
    check(skfDisk.readBlockData(handle, nullptr, 0, buffer, sizeof(buffer)));
    return 0;
}
