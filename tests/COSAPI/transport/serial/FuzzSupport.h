// Shared pieces of the serial and SPI fuzz targets: the reply set chosen by a
// selector byte, its receive buffer chosen by flags, and a keyed channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/transport/CmdCryptParam.h"
#include "COSAPI/transport/CmdSet_APDU.h"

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

}  // namespace serialfuzz
