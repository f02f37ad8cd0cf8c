// Shared pieces of the serial and SPI fuzz targets: the reply set chosen by a
// selector byte, its receive buffer chosen by flags, a keyed channel, and the
// scripted line of the targets that drive whole device objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/fingerprint/SModuleFPCommands.h"
#include "COSAPI/transport/CmdCryptParam.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "COSAPI/transport/TransportSettings.h"
#include "tests/COSAPI/DeviceIo/FuzzDeviceType.h"
#include "tests/COSAPI/DeviceIo/FuzzRecords.h"

namespace serialfuzz {

// Every set name the serial and SPI framings know, and some they do not.
inline std::unique_ptr<CmdSet> makeSet(unsigned selector) {
    switch (selector % 10) {
        case 0: return std::make_unique<CmdSet_SModule>();
        case 1: return std::make_unique<CmdSet_SModuleBin>();
        case 2: return std::make_unique<CmdSet_BinStream>();
        case 3: return std::make_unique<CmdSet_UKeyEx>();
        case 4: return std::make_unique<CmdSet_UKeyBin>();
        case 5: return std::make_unique<CmdSet_LockModule>();
        case 6: return std::make_unique<CmdSet_LockModuleBin>();
        case 7: return std::make_unique<CmdSet_DPLBinCmd>();
        case 8: return std::make_unique<CmdSet_DPLTextCmd>();
        default: return std::make_unique<CmdSet_UKey>();
    }
}

// flags 0: no receive buffer; 1: a full one; 2: capacity = the first reply byte.
inline void prepareReceive(CmdSet &set, unsigned flags, const uint8_t *data, size_t size) {
    switch (flags % 3) {
        case 1: set.resetInData(); break;
        case 2:
            set.resetInData();
            set.m_inLen = size > 0 ? data[0] : 0;
            break;
        default: break;
    }
}

inline const CmdCryptParam &channel() {
    static CmdCryptParam crypt;
    static const bool keyed = [] {
        const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                       0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
        const unsigned char iv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                      0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
        return crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, 16, iv, 16) == COSAPI_OK;
    }();
    if (!keyed) __builtin_trap();
    return crypt;
}

// The bytes as their own heap block, so that any read past them is caught.
inline std::unique_ptr<unsigned char[]> ownCopy(const uint8_t *data, size_t size) {
    std::unique_ptr<unsigned char[]> in(new unsigned char[size ? size : 1]);
    for (size_t i = 0; i < size; ++i) in[i] = data[i];
    return in;
}

// What every successful unwrap must leave: a receive length within the buffer
// and, for data taken from the reply, within the reply.
inline void checkReply(uint32_t rc, const CmdSet &set, size_t size) {
    if (rc != COSAPI_OK) return;
    if (set.m_inData && set.m_inLen > COSAPI_TRANSPORT_BUFFER_SIZE) __builtin_trap();
    if (set.getName() != "CMDSET_LOCKMODULE" && set.m_inLen > size) __builtin_trap();
}

// The device side of a scripted line: the run's answers, records of the fuzz
// input (tests/COSAPI/DeviceIo/FuzzRecords.h), which the target's send
// function puts on the line as it will, and the transports' clock, on which
// pauses take no time.
struct ScriptedLine {
    fuzzdevice::Records answers;
    uint64_t now = 0;
};

inline ScriptedLine &line() {
    static ScriptedLine l;
    return l;
}

inline uint64_t lineNow(void *) { return line().now; }
inline void linePause(void *, uint32_t ms) { line().now += ms; }

// The connection to the target's device type, made once per process with
// `send` and the line's clock, with this run's answers installed at time 0;
// null when it cannot be made.
inline DeviceIoHandle *openLine(int deviceType, DeviceIo_SendCmdFunc send, const uint8_t *data, size_t size) {
    static DeviceIoHandle *handle = [deviceType, send] {
        static const cosapi::transport::Clock clock = {lineNow, linePause, nullptr};
        cosapi::transport::setClock(&clock);
        return fuzzdevice::open(deviceType, send);
    }();
    line() = ScriptedLine{{data, size, 0}, 0};
    return handle;
}

// 0, a defined COSAPI code, or a finger list's "too short" (which reports the length it needs).
inline void check(uint32_t code) {
    if (code == COSAPI_OK || code == COSAPI_FPLIST_TOO_SHORT) return;
    if (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR) __builtin_trap();
}

// As check, and a success reports no more than the capacity.
inline void checkLength(uint32_t code, size_t length, size_t capacity) {
    check(code);
    if (code == COSAPI_OK && length > capacity) __builtin_trap();
}

// The fields the object says it supports, asked all at once; the version text comes back terminated.
inline void deviceInfo(DevAPI &dev, void *handle) {
    unsigned int mask = 0;
    check(dev.getSupportedDevInfo(&mask));
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    check(dev.getDeviceInfo(handle, nullptr, mask, &info));
    if (std::memchr(info.szVersion, '\0', sizeof(info.szVersion)) == nullptr) __builtin_trap();
}

}  // namespace serialfuzz
