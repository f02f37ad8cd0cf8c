// Module replies read by the image-capture fingerprint APIs: whatever the
// status bytes and data lengths, images, frames and sensor parameters answer 0
// or a defined COSAPI code, never write beyond the caller's buffer and leave
// the length alone unless they answer 0.
//
// Input: a sequence of replies, each a 2-byte big-endian length and that many
// payload bytes (status byte, then data; a length beyond the input takes what
// is left), each read handed over as a well-formed frame with a plain module
// packet. With no reply left a read times out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFImageModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"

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
uint32_t fuzzSend(void *, _deviceContext *control, const unsigned char *, size_t, unsigned char *in,
                  size_t *inLength) {
    if (!control || control->mode == DEVIO_MODE_WRITE || control->kind != DEVIO_KIND_PLAIN) return DEVIO_OK;
    if (g_at + 2 > g_size) return DEVIO_TIMEOUT;
    size_t length = (static_cast<size_t>(g_data[g_at]) << 8) | g_data[g_at + 1];
    g_at += 2;
    if (length > g_size - g_at) length = g_size - g_at;
    std::vector<unsigned char> packet;
    if (CmdProtocal_WBFKey::appendModulePacket(nullptr, g_data + g_at, length, nullptr, 0, packet) != COSAPI_OK)
        return DEVIO_TIMEOUT;
    g_at += length;
    std::vector<unsigned char> frame = {'B', 'R', 'V', 'L', 0xC0, static_cast<unsigned char>(packet.size() >> 8),
                                        static_cast<unsigned char>(packet.size())};
    frame.insert(frame.end(), packet.begin(), packet.end());
    if (frame.size() > *inLength) return DEVIO_BUFFER_TOO_SMALL;
    std::memcpy(in, frame.data(), frame.size());
    *inLength = frame.size();
    return DEVIO_OK;
}

const DeviceIoFuncList kFuzzList = {nullptr, fuzzConnect, fuzzDisconnect, fuzzSend, nullptr};

void check(uint32_t code) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
}

// An image or frame into a buffer of `size` bytes: on 0 the length fits the
// buffer, otherwise it is unchanged.
template <typename Call>
void handOver(size_t size, Call call) {
    std::vector<unsigned char> buffer(size);
    size_t length = size;
    const uint32_t rc = call(buffer.data(), &length);
    check(rc);
    if (rc == COSAPI_OK ? length > size : length != size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static DeviceIoHandle *handle = [] {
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

    BaseAPIEx_WBFKey transport;
    FPAPI_WBFMOH96FPModule api(&transport);
    FPAPI_WBFMOSFPModule mos(&transport);
    check(api.calibrateFP(handle, nullptr));
    check(api.abortFP(handle, nullptr));
    handOver(64, [&](unsigned char *b, size_t *n) { return api.getSensorImage(handle, nullptr, 0, b, n); });
    handOver(16, [&](unsigned char *b, size_t *n) { return api.getSensorImage(handle, nullptr, 4, b, n); });
    handOver(8, [&](unsigned char *b, size_t *n) { return api.captureFrame(handle, nullptr, 2, b, n); });
    handOver(32, [&](unsigned char *b, size_t *n) { return mos.getSensorImage(handle, nullptr, 1, b, n); });
    size_t length = 0;
    check(api.getSensorImage(handle, nullptr, 2, nullptr, &length));

    const _COSAPI_FPSensorParam set{0x1234, 7, 300};
    check(api.setFPSensorParam(handle, nullptr, &set));
    _COSAPI_FPSensorParam param{0x1000, 0x1000, 0x1000};
    const uint32_t rc = api.getFPSensorParam(handle, nullptr, &param);
    check(rc);
    if (rc == COSAPI_OK ? (param.param1 > 0xFF || param.param2 > 0xFF || param.param3 > 0xFF)
                        : (param.param1 != 0x1000 || param.param2 != 0x1000 || param.param3 != 0x1000))
        __builtin_trap();
    return 0;
}
