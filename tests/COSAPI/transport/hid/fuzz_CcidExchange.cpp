// A card's answers from the fuzzer through BaseAPIEx_CCIDKey::sendCommand: the
// T=0 repairs (6C xx, the 61 xx chain) and the unwrap of what they leave.
// Input: [flags: bits 0-1 receive buffer, bit 2 byte stream instead of APDU]
//        then the answers, each as [length high] [length low] bytes; once they
//        run out every exchange answers 61 FF (a card that never finishes).
#include <algorithm>
#include <cstring>
#include <memory>

#include "../serial/FuzzSupport.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"

namespace {

struct Feed {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};
Feed g_feed;

uint32_t exchange(void *, _deviceContext *, const unsigned char *, size_t, unsigned char *in, size_t *inLength) {
    if (g_feed.size - g_feed.pos < 2) {
        if (*inLength < 2) return DEVIO_BUFFER_TOO_SMALL;
        in[0] = 0x61;
        in[1] = 0xFF;
        *inLength = 2;
        return DEVIO_OK;
    }
    size_t n = (static_cast<size_t>(g_feed.data[g_feed.pos]) << 8) | g_feed.data[g_feed.pos + 1];
    g_feed.pos += 2;
    n = std::min({n, g_feed.size - g_feed.pos, *inLength});
    if (n != 0) std::memcpy(in, g_feed.data + g_feed.pos, n);
    g_feed.pos += n;
    *inLength = n;
    return DEVIO_OK;
}

const DeviceIoFuncList kFunctions = {nullptr, nullptr, nullptr, exchange, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const unsigned flags = data[0];
    auto in = serialfuzz::ownCopy(data + 1, size - 1);
    g_feed = Feed{in.get(), size - 1, 0};

    DeviceIoHandle handle = {52, nullptr, &kFunctions};
    BaseAPIEx_CCIDKey transport;
    ProtocalParam_CCIDKey param;
    static const unsigned char kCommand[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
    std::unique_ptr<CmdSet> request;
    std::unique_ptr<CmdSet> reply;
    if (flags & 4) {
        auto stream = std::make_unique<CmdSet_BinStream>();
        stream->compose(kCommand, sizeof(kCommand));
        request = std::move(stream);
        reply = std::make_unique<CmdSet_BinStream>();
    } else {
        auto apdu = std::make_unique<CmdSet_UKey>();
        apdu->compose(0x00, 0xB0, 0x00, 0x00, 0);
        request = std::move(apdu);
        reply = std::make_unique<CmdSet_UKey>();
    }
    serialfuzz::prepareReceive(*reply, flags & 3, data + 1, size - 1);
    const uint32_t rc = transport.sendCommand(&handle, nullptr, nullptr, nullptr, &param, request.get(), reply.get());
    // The joined answer never exceeds the reply buffer.
    if (rc == COSAPI_OK && reply->m_inLen > COSAPI_TRANSPORT_BUFFER_SIZE) __builtin_trap();
    return 0;
}
