// Device replies through the module framing's unwrapCmd, for every command-set
// name, on a plain and a keyed channel, into reply sets with and without a
// receive buffer. Input: [set selector] [flags] reply bytes...
//   flags bit 0: keyed channel; bits 1-2: 0 no buffer, 1 full buffer, 2 capacity
//   of the third byte, 3 a one-byte receive header instead of the default.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"

namespace {

std::unique_ptr<CmdSet> makeSet(unsigned selector) {
    switch (selector % 19) {
        case 0: return std::make_unique<CmdSet_SModule>();
        case 1: return std::make_unique<CmdSet_SModuleBin>();
        case 2: return std::make_unique<CmdSet_BinStream>();
        case 3: return std::make_unique<CmdSet_PureBinStream>();
        case 4: return std::make_unique<CmdSet_LockModule>();
        case 5: return std::make_unique<CmdSet_LockModuleBin>();
        case 6: return std::make_unique<CmdSet_UKeyEx>();
        case 7: return std::make_unique<CmdSet_UKeyEx2>();
        case 8: return std::make_unique<CmdSet_UartUKeyEx>();
        case 9: return std::make_unique<CmdSet_UKey>();
        case 10: return std::make_unique<CmdSet_UKeyEx_LittleEndian>();
        case 11: return std::make_unique<CmdSet_UKeyBin>();
        case 12: return std::make_unique<CmdSet_Quorin>();
        case 13: return std::make_unique<CmdSet_QuorinEx>();
        case 14: return std::make_unique<CmdSet_Reader>();
        case 15: return std::make_unique<CmdSet_Simplest>();
        case 16: return std::make_unique<CmdSet_RUV>();
        case 17: return std::make_unique<CmdSet_DPLBinCmd>();
        default: return std::make_unique<CmdSet_DPLTextCmd>();
    }
}

const CmdCryptParam &channel() {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    std::unique_ptr<CmdSet> set = makeSet(data[0]);
    const unsigned flags = data[1];
    data += 2;
    size -= 2;

    ProtocalParam_WBFKey param;
    switch ((flags >> 1) & 3) {
        case 1: set->resetInData(); break;
        case 2:
            set->resetInData();
            set->m_inLen = size > 0 ? data[0] : 0;
            break;
        case 3: param.m_recvHeader = {0x42}; break;
        default: break;
    }
    CmdProtocal_WBFKey framing;
    const CmdCryptParam *crypt = (flags & 1) ? &channel() : nullptr;
    // The bytes go in as their own heap block so that any read past them is caught.
    std::unique_ptr<unsigned char[]> in(new unsigned char[size ? size : 1]);
    for (size_t i = 0; i < size; ++i) in[i] = data[i];
    const uint32_t rc = framing.unwrapCmd(crypt, &param, in.get(), size, set.get());
    if (rc == COSAPI_OK && set->m_inData && set->m_inLen > COSAPI_TRANSPORT_BUFFER_SIZE) __builtin_trap();
    // Reply data never outgrows the reply (a lock-module package goes to the set's fields instead).
    if (rc == COSAPI_OK && set->getName() != "CMDSET_LOCKMODULE" && set->m_inLen > size) __builtin_trap();
    return 0;
}
