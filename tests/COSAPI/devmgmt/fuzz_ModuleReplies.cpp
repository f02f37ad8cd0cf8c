// Module replies read by the match-on-chip device API: whatever the status
// bytes and data lengths, start-up, device information, signature and raw
// packets answer 0 or a defined COSAPI code, and never fill a field beyond
// its size.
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
#include "COSAPI/api/devmgmt/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

namespace {

constexpr int kFuzzType = 9274;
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
    DevAPI_WBFMOCFPModule api(&transport, 198, 0);
    check(api.initdevice(handle, nullptr, nullptr, 512));
    if (transport.cryptParam().m_ivLen > CmdCryptParam::BUFFER_SIZE) __builtin_trap();

    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    check(api.getDeviceInfo(handle, nullptr, DevAPI_WBFMOCFPModulePure::kSupportedDevInfo, &info));
    if (std::memchr(info.szVersion, '\0', sizeof(info.szVersion)) == nullptr) __builtin_trap();

    unsigned char signature[64];
    size_t signatureLength = sizeof(signature);
    const unsigned char message[4] = {1, 2, 3, 4};
    check(api.signWithSM2(handle, nullptr, message, sizeof(message), signature, &signatureLength));
    if (signatureLength > sizeof(signature)) __builtin_trap();

    const unsigned char packet[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    unsigned char reply[32];
    size_t replyLength = sizeof(reply);
    check(api.sendCommand(handle, nullptr, packet, sizeof(packet), reply, &replyLength));
    if (replyLength > sizeof(reply)) __builtin_trap();
    return 0;
}
