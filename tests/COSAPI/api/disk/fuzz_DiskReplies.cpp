// Disk answers read by the vendor-command disk APIs: whatever the lengths,
// counts and texts in the answers, device information, challenge, random,
// ISO and sector reads, LUN tables, lock states and the Vesk disk record
// answer 0 or a defined COSAPI code, never fill a field beyond its size and
// never report more entries than the caller's array holds.
//
// Input: a sequence of answers, each a 2-byte big-endian length and that many
// bytes (a length beyond the input takes what is left). A raw read gets the
// answer as it stands, cut to the bytes asked for; a framed read (behind the
// READ BUFFER block) gets a well-formed reply block whose command, status and
// data are the answer's first byte, second byte and the rest. With no answer
// left a read times out. Writes always succeed. Pauses take no time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskBase.h"
#include "COSAPI/api/devmgmt/DevAPI_VeskDisk.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskBase.h"
#include "COSAPI/api/disk/DiskAPI_SafeDisk.h"
#include "COSAPI/api/disk/DiskAPI_VeskDisk.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/TransportSettings.h"

namespace {

constexpr int kFuzzType = 9275;
const uint8_t *g_data = nullptr;
size_t g_size = 0;
size_t g_at = 0;
int g_token = 0;

uint32_t fuzzConnect(const char *, void *, void **handle) {
    *handle = &g_token;
    return DEVIO_OK;
}
uint32_t fuzzDisconnect(void *, void *) { return DEVIO_OK; }

// A framed reply block: 00 00 00 cmd 00 status n data CRC, zeros to 512.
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
    std::vector<unsigned char> bytes = framed ? replyBlock(answer, length) : std::vector<unsigned char>(answer, answer + length);
    const size_t n = std::min(bytes.size(), *inLength);
    if (n != 0) std::memcpy(in, bytes.data(), n);
    *inLength = n;
    return DEVIO_OK;
}

const DeviceIoFuncList kFuzzList = {nullptr, fuzzConnect, fuzzDisconnect, fuzzSend, nullptr};

// Pauses (after a lock write, between busy reads) pass at once.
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

    // In clear: the Alcor edition and the secure disks' sectors.
    BaseAPIEx_VeskBV veskBV;
    DevAPI_FPDiskBase dev(&veskBV, false);
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    check(dev.getDeviceInfo(handle, nullptr, DevAPI_FPDiskBase::kSupportedDevInfo, &info));
    terminated(info.szVersion, sizeof(info.szVersion));
    terminated(reinterpret_cast<const char *>(info.pbSerialNumber), sizeof(info.pbSerialNumber));
    unsigned char buffer[600];
    size_t length = 40;
    check(dev.getChallenge(handle, nullptr, buffer, &length));
    length = sizeof(buffer);
    check(dev.readISO(handle, nullptr, size_t{0}, buffer, &length));
    if (length != sizeof(buffer)) __builtin_trap();

    DiskAPI_FPDiskBase disk(&veskBV, false);
    _COSAPI_LunInfo luns[4];
    size_t count = 4;
    uint32_t rc = disk.getPartitionInfo(handle, nullptr, luns, &count);
    check(rc);
    if (rc == COSAPI_OK && count > 4) __builtin_trap();
    unsigned char state = 0;
    check(disk.getLockStatus(handle, nullptr, 1, &state));
    check(disk.lockDisk(handle, nullptr, 0));

    BaseAPIEx_SafeDisk safe;
    DiskAPI_SafeDisk sectors(&safe);
    check(sectors.readBlockData(handle, nullptr, 0, buffer, 1));

    // Under the Vesk key: whatever arrives is deciphered first.
    BaseAPIEx_Vesk vesk;
    DevAPI_VeskDisk veskDev(&vesk);
    check(veskDev.getDeviceInfo(handle, nullptr, DevAPI_VeskDisk::kSupportedDevInfo, &info));
    _Vesk_DiskInfo record;
    std::memset(&record, 0x7E, sizeof(record));
    rc = veskDev.getDiskInfo(handle, nullptr, &record);
    check(rc);
    if (rc == COSAPI_OK) {
        terminated(record.firstText, sizeof(record.firstText));
        terminated(record.secondText, sizeof(record.secondText));
        terminated(record.thirdText, sizeof(record.thirdText));
    }
    length = 32;
    check(veskDev.genRandom(handle, nullptr, buffer, &length));
    if (length > 32) __builtin_trap();
    DiskAPI_VeskDisk veskDisk(&vesk);
    count = 4;
    rc = veskDisk.getPartitionInfo(handle, nullptr, luns, &count);
    check(rc);
    if (rc == COSAPI_OK && count > 4) __builtin_trap();
    _VeskUSBDevLunInfoAll all{};
    rc = veskDisk.getAllPartitionInfo(handle, nullptr, &all);
    check(rc);
    if (rc == COSAPI_OK && all.count > 4) __builtin_trap();
    return 0;
}
