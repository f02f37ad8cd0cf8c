// The module side of the module-reply fuzz targets: a device type whose reads
// hand out the fuzz input as a sequence of replies, each a 2-byte big-endian
// length and that many bytes (a length beyond the input takes what is left).
// How a reply reaches the host is the run's choice (Wrap):
//   ModulePacket  a WBF frame around a plain module packet whose payload is the
//                 reply (status byte, then data)
//   FrameBody     a WBF frame whose body is the reply (an APDU answer: data,
//                 then the status word)
//   Raw           the reply's bytes as they stand
//   Chosen        by the reply's first byte: odd, a module packet of the
//                 rest; even, a frame body of the rest (a device whose
//                 commands are of both kinds)
// With no reply left a read times out. Writes and control kinds other than
// the plain one always succeed. Reads may come from a worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/COSAPIType.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "tests/COSAPI/DeviceIo/FuzzDeviceType.h"
#include "tests/COSAPI/DeviceIo/FuzzRecords.h"

namespace modulefuzz {

enum class Wrap { ModulePacket, FrameBody, Raw, Chosen };

struct Replies : fuzzdevice::Records {
    std::mutex lock;
    Wrap wrap = Wrap::ModulePacket;
    size_t taken = 0;  // replies handed out in this run
};

inline Replies &replies() {
    static Replies r;
    return r;
}

inline std::vector<unsigned char> frameAround(const unsigned char *body, size_t length) {
    std::vector<unsigned char> frame = {'B', 'R', 'V', 'L', 0xC0, static_cast<unsigned char>(length >> 8),
                                        static_cast<unsigned char>(length)};
    if (length != 0) frame.insert(frame.end(), body, body + length);
    return frame;
}

inline uint32_t fuzzSend(void *, _deviceContext *control, const unsigned char *, size_t, unsigned char *in,
                         size_t *inLength) {
    if (!control || control->mode == DEVIO_MODE_WRITE || control->kind != DEVIO_KIND_PLAIN) return DEVIO_OK;
    if (!in || !inLength) return DEVIO_ARGUMENTBAD;
    Replies &r = replies();
    std::lock_guard<std::mutex> guard(r.lock);
    const uint8_t *reply = nullptr;
    size_t length = 0;
    if (!r.next(reply, length)) return DEVIO_TIMEOUT;
    ++r.taken;
    Wrap wrap = r.wrap;
    if (wrap == Wrap::Chosen) {
        wrap = length != 0 && (reply[0] & 1) ? Wrap::ModulePacket : Wrap::FrameBody;
        if (length != 0) {
            ++reply;
            --length;
        }
    }
    std::vector<unsigned char> bytes;
    switch (wrap) {
        case Wrap::ModulePacket: {
            std::vector<unsigned char> packet;
            if (CmdProtocal_WBFKey::appendModulePacket(nullptr, reply, length, nullptr, 0, packet) != COSAPI_OK)
                return DEVIO_TIMEOUT;
            bytes = frameAround(packet.data(), packet.size());
            break;
        }
        case Wrap::FrameBody:
            if (length > 0xFFFF) return DEVIO_TIMEOUT;
            bytes = frameAround(reply, length);
            break;
        case Wrap::Raw:
        case Wrap::Chosen:
            bytes.assign(reply, reply + length);
            break;
    }
    if (bytes.size() > *inLength) return DEVIO_BUFFER_TOO_SMALL;
    if (!bytes.empty()) std::memcpy(in, bytes.data(), bytes.size());
    *inLength = bytes.size();
    return DEVIO_OK;
}

// A connection to the fake device type (made once per process), with the
// replies of this run installed; null when it cannot be made.
inline DeviceIoHandle *connect(int deviceType, const uint8_t *data, size_t size, Wrap wrap = Wrap::ModulePacket) {
    static DeviceIoHandle *handle = fuzzdevice::open(deviceType, fuzzSend);
    Replies &r = replies();
    std::lock_guard<std::mutex> guard(r.lock);
    r.data = data;
    r.size = size;
    r.at = 0;
    r.wrap = wrap;
    r.taken = 0;
    return handle;
}

// Changes how the following replies reach the host.
inline void rewrap(Wrap wrap) {
    Replies &r = replies();
    std::lock_guard<std::mutex> guard(r.lock);
    r.wrap = wrap;
}

// Traps unless the code is 0 or a defined COSAPI code.
inline void check(uint32_t code) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
}

// Traps unless every record is of a known kind and a data record's bytes can be read.
inline void checkRecords(const _COSAPI_FPRecord *records, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const _COSAPI_FPRecord &r = records[i];
        if (r.dataType > FP_DATA_DATA) __builtin_trap();
        if (r.dataType == FP_DATA_DATA && r.length) {
            volatile unsigned char last = r.data[r.length - 1];
            (void)last;
        }
    }
}

}  // namespace modulefuzz
