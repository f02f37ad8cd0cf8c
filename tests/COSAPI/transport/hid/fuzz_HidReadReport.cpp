// Reports from the fuzzer through BaseAPIEx_HIDKey::sendCommand: the report
// layer passes over, joins and checks them (read_report) and the framing
// unwraps the joined reply into the chosen set.
// Input: [set selector] [flags: bits 0-1 receive buffer, bit 2 keyed channel,
//         bits 3-4 edition, bit 5 trailer] then the device's reports, each as
//         [length byte] bytes; once they run out every read comes back empty.
#include <algorithm>
#include <cstring>
#include <memory>

#include "../serial/FuzzSupport.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/ProtocalParam_HIDLegacyKey.h"
#include "COSAPI/transport/ProtocalParam_HIDSKFKey.h"
#include "COSAPI/transport/ProtocalParam_MX704.h"
#include "COSAPI/transport/TransportSettings.h"

namespace {

// Read cursor over the fuzzer's report stream, plus the fake clock value. The clock hooks read and
// advance that value; both are reset for every input.
struct Feed {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint64_t now = 0;
};
Feed g_feed;

// Stands in for the device exchange. Writes are accepted and dropped. Each read takes one length
// byte, then up to that many bytes, clipped to what remains and to the caller's *inLength. Once
// the stream is used up, a read returns zero bytes and moves the clock forward by the context's
// timeout (1 without one), so the transport's wait loops reach their deadline instead of repeating
// forever.
uint32_t sendReport(void *, _deviceContext *context, const unsigned char *, size_t, unsigned char *in,
                    size_t *inLength) {
    if (context->mode == DEVIO_MODE_WRITE) return DEVIO_OK;
    if (g_feed.pos >= g_feed.size) {
        g_feed.now += context->timeoutValid ? context->timeout : 1;
        *inLength = 0;
        return DEVIO_OK;
    }
    size_t n = g_feed.data[g_feed.pos++];
    n = std::min({n, g_feed.size - g_feed.pos, *inLength});
    if (n != 0) std::memcpy(in, g_feed.data + g_feed.pos, n);
    g_feed.pos += n;
    *inLength = n;
    return DEVIO_OK;
}

// The clock hooks share g_feed.now: pause advances it without sleeping, so a run's timing depends
// only on the input.
uint64_t now(void *) { return g_feed.now; }
void pause(void *, uint32_t ms) { g_feed.now += ms; }

// Only the exchange slot is filled; reports reach sendReport alone.
const DeviceIoFuncList kFunctions = {nullptr, nullptr, nullptr, sendReport, nullptr};

// The same selector builds both the request and the reply, so the two sets are always the same
// kind.
std::unique_ptr<CmdSet> makeSet(unsigned selector) {
    switch (selector % 9) {
        case 0: return std::make_unique<CmdSet_SModule>();
        case 1: return std::make_unique<CmdSet_SModuleBin>();
        case 2: return std::make_unique<CmdSet_BinStream>();
        case 3: return std::make_unique<CmdSet_UKeyEx>();
        case 4: return std::make_unique<CmdSet_UKeyEx_LittleEndian>();
        case 5: return std::make_unique<CmdSet_Reader>();
        case 6: return std::make_unique<CmdSet_LockModuleBin>();
        case 7: return std::make_unique<CmdSet_UKeyEx2>();
        default: return std::make_unique<CmdSet_UKey>();
    }
}

// Bits 3-4 of the flags choose the parameter edition; 0 keeps the base HID parameters.
std::unique_ptr<ProtocalParam_HIDKey> makeParam(unsigned edition) {
    switch (edition % 4) {
        case 1: return std::make_unique<ProtocalParam_HIDSKFKey>();
        case 2: return std::make_unique<ProtocalParam_MX704>();
        case 3: return std::make_unique<ProtocalParam_HIDLegacyKey>();
        default: return std::make_unique<ProtocalParam_HIDKey>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // The fake clock is installed only on the first input, through the static initialiser.
    static const bool clockSet = [] {
        const cosapi::transport::Clock c = {now, pause, nullptr};
        cosapi::transport::setClock(&c);
        return true;
    }();
    (void)clockSet;
    const unsigned selector = data[0];
    const unsigned flags = data[1];
    auto in = serialfuzz::ownCopy(data + 2, size - 2);
    // The clock restarts at 1000 for every input, so each run sees the same timeline.
    g_feed = Feed{in.get(), size - 2, 0, 1000};

    DeviceIoHandle handle = {77, nullptr, &kFunctions};
    BaseAPIEx_HIDKey transport;
    auto param = makeParam(flags >> 3);
    // Bit 5 asks the report layer to read a trailer as well.
    param->readTrailer = (flags >> 5) & 1;
    param->timeout = 5;

    // A request that every set can carry: a module packet is built by the set.
    static const unsigned char kPacket[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01};
    std::unique_ptr<CmdSet> request = makeSet(selector);
    // Each cast calls the compose that fits the set's kind, so every selector yields a request the
    // set can carry.
    if (auto *module = dynamic_cast<CmdSet_SModule *>(request.get())) module->compose(0x01, nullptr, 0);
    if (auto *raw = dynamic_cast<CmdSet_RawBytes *>(request.get())) raw->compose(kPacket, sizeof(kPacket));
    if (auto *apdu = dynamic_cast<CmdSet_Apdu *>(request.get())) apdu->compose(0x00, 0x84, 0x00, 0x00, 8);
    if (auto *reader = dynamic_cast<CmdSet_Reader *>(request.get())) reader->compose(0x01, 0, 0, nullptr, 0);

    std::unique_ptr<CmdSet> reply = makeSet(selector);
    // Bits 0-1 choose the reply's receive buffer, sized from the input bytes.
    serialfuzz::prepareReceive(*reply, flags & 3, data + 2, size - 2);
    const CmdCryptParam *crypt = (flags & 4) ? &serialfuzz::channel() : nullptr;
    const uint32_t rc = transport.sendCommand(&handle, nullptr, crypt, nullptr, param.get(), request.get(), reply.get());
    // The reply is checked against the whole input size, which bounds all the bytes the reports
    // could supply.
    serialfuzz::checkReply(rc, *reply, size);
    return 0;
}
