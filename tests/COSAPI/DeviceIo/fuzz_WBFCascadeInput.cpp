// A device's reply read by the WBF transport, plain or as a chain of cascade
// chunks, into module and stream reply sets: whatever the bytes, the transport
// answers 0 or a defined COSAPI code and stores no more than its sets hold.
//
// Input: a sequence of reads, each a 2-byte big-endian length and that many
// bytes (a length beyond the input takes what is left). The first byte picks
// cascade mode (bit 0) and the reply set (bit 1).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

namespace {

constexpr int kFuzzType = 9173;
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
    if (!control || control->mode == DEVIO_MODE_WRITE) return DEVIO_OK;
    if (g_at + 2 > g_size) return DEVIO_TIMEOUT;
    size_t length = (static_cast<size_t>(g_data[g_at]) << 8) | g_data[g_at + 1];
    g_at += 2;
    if (length > g_size - g_at) length = g_size - g_at;
    if (length > *inLength) return DEVIO_BUFFER_TOO_SMALL;
    if (length) std::memcpy(in, g_data + g_at, length);
    g_at += length;
    *inLength = length;
    return DEVIO_OK;
}

const DeviceIoFuncList kFuzzList = {nullptr, fuzzConnect, fuzzDisconnect, fuzzSend, nullptr};

void check(uint32_t code, const CmdSet &set) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
    if (set.m_inLen > COSAPI_TRANSPORT_BUFFER_SIZE) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static DeviceIoHandle *handle = [] {
        DeviceIo_AddUserDeviceType(kFuzzType, &kFuzzList);
        DeviceIoEnumElement element{};
        element.deviceType = kFuzzType;
        DeviceIoHandle *h = nullptr;
        DeviceIo_Connect_Ex(&element, nullptr, &h);
        return h;
    }();
    if (!handle) return 0;
    g_data = data + 1;
    g_size = size - 1;
    g_at = 0;

    BaseAPIEx_WBFKey transport;
    transport.set_cascade_communicate((data[0] & 1) != 0);
    ProtocalParam_WBFKey param;
    if (data[0] & 2) {
        CmdSet_BinStream response;
        response.resetInData();
        check(transport.sendInput(handle, nullptr, nullptr, nullptr, &param, &response), response);
    } else {
        CmdSet_SModule response;
        response.resetInData();
        check(transport.sendInput(handle, nullptr, nullptr, nullptr, &param, &response), response);
    }
    return 0;
}
