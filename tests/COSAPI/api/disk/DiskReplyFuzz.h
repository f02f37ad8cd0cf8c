// The disk side of the disk-answer fuzz targets: a device type whose reads
// hand out the fuzz input as a sequence of answers, each a 2-byte big-endian
// length and that many bytes (a length beyond the input takes what is left).
// A raw read gets the answer as it stands, cut to the bytes asked for; a
// framed read (behind the READ BUFFER block 3C 01 05) gets a well-formed
// reply block whose command, status and data are the answer's first byte,
// second byte and the rest, enciphered under the SafeDisk key while `keyed`
// is set. With no answer left a read times out. Writes always succeed.
// Pauses take no time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/TransportSettings.h"
#include "tests/COSAPI/DeviceIo/FuzzDeviceType.h"
#include "tests/COSAPI/DeviceIo/FuzzRecords.h"

namespace diskfuzz {

struct Answers : fuzzdevice::Records {
    bool keyed = false;
};

inline Answers &answers() {
    static Answers a;
    return a;
}

// A framed reply block: 00 00 00 cmd 00 status n data CRC, zeros to 512.
inline std::vector<unsigned char> replyBlock(const uint8_t *answer, size_t length, bool keyed) {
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
    if (keyed) {
        unsigned char key[cosapi::transport::kSecureDiskKeyLength];
        cosapi::transport::secureDiskKey(cosapi::transport::SecureDiskKey::SafeDisk, key);
        uint64_t outLength = block.size();
        CommUtil_aes256_ecb(key, block.data(), block.size(), block.data(), &outLength, 0, 1);
    }
    return block;
}

inline uint32_t fuzzSend(void *, _deviceContext *control, const unsigned char *out, size_t outLength,
                         unsigned char *in, size_t *inLength) {
    Answers &a = answers();
    if (!control || control->mode == DEVIO_MODE_WRITE) return DEVIO_OK;
    if (!in || !inLength) return DEVIO_ARGUMENTBAD;
    const uint8_t *answer = nullptr;
    size_t length = 0;
    if (!a.next(answer, length)) return DEVIO_TIMEOUT;
    const bool framed = outLength >= 4 && out[1] == 0x3C && out[2] == 0x01 && out[3] == 0x05;
    std::vector<unsigned char> bytes =
        framed ? replyBlock(answer, length, a.keyed) : std::vector<unsigned char>(answer, answer + length);
    const size_t n = std::min(bytes.size(), *inLength);
    if (n != 0) std::memcpy(in, bytes.data(), n);
    *inLength = n;
    return DEVIO_OK;
}

inline uint64_t &now() {
    static uint64_t value = 0;
    return value;
}
inline uint64_t fuzzNow(void *) { return now(); }
inline void fuzzPause(void *, uint32_t milliseconds) { now() += milliseconds; }

// A connection to the fake device type (made once per process), with the
// input of this run installed; null when it cannot be made.
inline DeviceIoHandle *connect(int deviceType, const uint8_t *data, size_t size) {
    static const cosapi::transport::Clock clock = {fuzzNow, fuzzPause, nullptr};
    static DeviceIoHandle *handle = [deviceType] {
        cosapi::transport::setClock(&clock);
        return fuzzdevice::open(deviceType, fuzzSend);
    }();
    answers() = Answers{{data, size, 0}, false};
    return handle;
}

// Traps unless the code is 0 or a defined COSAPI code.
inline void check(uint32_t code) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
}

}  // namespace diskfuzz
