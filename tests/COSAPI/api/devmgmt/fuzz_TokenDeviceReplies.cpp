// Replies read by the token device management: the information record and
// the module's version text, the firmware erase and the pass-through, on the
// USB key (WBF frames) and on the 6802Corvane token (its own frames). Whatever
// the token answers, every call gives 0 or a defined COSAPI code, and the
// pass-through reports no more bytes than the caller's buffer holds.
//
// Input: byte 0 picks the device (bit 0: the 6802Corvane token) and the
// pass-through buffer (bit 1: none); then the replies, each a 2-byte
// big-endian length and that many bytes. The USB key takes them as
// tests/COSAPI/transport/ModuleReplyFuzz.h's Chosen replies (the first byte
// picks a module packet or a frame body). The 6802Corvane token gets each
// reply in a well-formed frame echoing the command id, its status the first
// byte's low three bits when the top bit is set (else 0), its payload the
// rest. With no reply left a read finds nothing, and the reply limit passes
// on a clock of the target's own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_6802Corvane.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFUKey.h"
#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"
#include "COSAPI/transport/CmdProtocal_6802Corvane.h"
#include "COSAPI/transport/TransportSettings.h"
#include "tests/COSAPI/DeviceIo/FuzzRecords.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9284;

using modulefuzz::check;

struct Corvane : fuzzdevice::Records {
    unsigned char id[2] = {0, 0};
    std::vector<unsigned char> frame;  // the reply being read
    uint64_t now = 0;
};
Corvane g_corvane;

uint64_t now(void *) { return g_corvane.now; }
void pause(void *, uint32_t ms) { g_corvane.now += ms; }

bool nextFrame(Corvane &c) {
    const uint8_t *reply = nullptr;
    size_t length = 0;
    if (!c.next(reply, length)) return false;
    uint16_t status = 0;
    if (length != 0) {
        if (reply[0] & 0x80) status = reply[0] & 7;
        ++reply;
        --length;
    }
    c.frame = {'E', 'F', 'A', 'S', c.id[0], c.id[1], 0, static_cast<unsigned char>(status),
               static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length), 0, 0};
    c.frame.insert(c.frame.end(), reply, reply + length);
    const uint16_t sum = CmdProtocal_6802Corvane::calc_checksum(c.frame, true);
    c.frame[10] = static_cast<unsigned char>(sum >> 8);
    c.frame[11] = static_cast<unsigned char>(sum);
    return true;
}

uint32_t corvaneSend(void *, _deviceContext *control, const unsigned char *out, size_t outLength, unsigned char *in,
                     size_t *inLength) {
    Corvane &c = g_corvane;
    if (!control) return DEVIO_ARGUMENTBAD;
    if (control->mode == DEVIO_MODE_WRITE) {
        if (out && outLength >= 6) {
            c.id[0] = out[4];
            c.id[1] = out[5];
        }
        c.frame.clear();
        return DEVIO_OK;
    }
    if (!in || !inLength) return DEVIO_ARGUMENTBAD;
    if (c.frame.empty() && !nextFrame(c)) {
        // Silence: the reply limit passes at once.
        c.now += cosapi::transport::customerDiskReplyLimitMs();
        *inLength = 0;
        return DEVIO_OK;
    }
    const size_t n = std::min(c.frame.size(), *inLength);
    std::memcpy(in, c.frame.data(), n);
    *inLength = n;
    // A read that took the whole frame ends it; a shorter one leaves it for the
    // read of the whole reply.
    if (n == c.frame.size()) c.frame.clear();
    return DEVIO_OK;
}

void passThrough(DevAPI &dev, void *handle, bool noBuffer) {
    const unsigned char command[] = {0x80, 0xCA, 0x00, 0x00, 0x00};
    unsigned char reply[64 + 16];
    std::memset(reply, 0xA5, sizeof reply);
    size_t length = 64;
    const uint32_t rc = dev.rawCommand(handle, nullptr, command, sizeof command, noBuffer ? nullptr : reply, &length);
    check(rc);
    for (size_t i = 64; i < sizeof reply; ++i) {
        if (reply[i] != 0xA5) __builtin_trap();
    }
    if (rc == COSAPI_OK && !noBuffer && length > 64) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool noBuffer = data[0] & 2;
    if (data[0] & 1) {
        static DeviceIoHandle *handle = fuzzdevice::open(kFuzzType + 1, corvaneSend);
        static const bool clockSet = [] {
            const cosapi::transport::Clock clock = {now, pause, nullptr};
            cosapi::transport::setClock(&clock);
            return true;
        }();
        (void)clockSet;
        if (!handle) return 0;
        g_corvane = Corvane{};
        g_corvane.data = data + 1;
        g_corvane.size = size - 1;
        BaseAPIEx_6802Corvane transport;
        DevAPI_6802Corvane dev(&transport);
        // Each command only while replies are left (the first whatever).
        auto left = [] { return g_corvane.left(); };
        passThrough(dev, handle, noBuffer);
        if (left()) check(dev.clearCOS(handle, nullptr));
        if (left()) {
            size_t length = 16;
            unsigned char reply[16];
            check(dev.rawCommand(handle, nullptr, nullptr, 0, reply, &length));
        }
        return 0;
    }
    DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data + 1, size - 1, modulefuzz::Wrap::Chosen);
    if (!handle) return 0;
    BaseAPIEx_WBFKey transport;
    DevAPI_SKFUKey dev(&transport);
    unsigned int mask = 0;
    check(dev.getSupportedDevInfo(&mask));
    auto left = [] {
        modulefuzz::Replies &r = modulefuzz::replies();
        return r.left();
    };
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof info);
    check(dev.getDeviceInfo(handle, nullptr, mask, &info));
    if (left()) check(dev.getDeviceInfo(handle, nullptr, mask & ~COSAPI_DEVINFO_VERSION, &info));
    if (left()) check(dev.clearCOS(handle, nullptr));
    if (left()) passThrough(dev, handle, noBuffer);
    return 0;
}
