// The e-wallet's body cipher on bytes from the fuzzer: decryptData and the
// keyed unwrap of an APDU and a byte-stream reply.
// Input: [flags: bit 0 the bytes are the plain block (enciphered here first,
//         so the fuzzer steers the deciphered prefix and padding), bits 1-2
//         receive buffer, bit 3 byte stream instead of APDU] bytes...
#include <cstring>
#include <memory>
#include <vector>

#include "../serial/FuzzSupport.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/transport/CmdProtocal_HIDEWallet.h"

namespace {

const CmdCryptParam &walletKey() {
    static CmdCryptParam crypt;
    static const bool keyed = [] {
        unsigned char key[32];
        unsigned char iv[16];
        for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(0x40 + i);
        for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(i * 3);
        return crypt.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, key, 32, iv, 16) == COSAPI_OK;
    }();
    if (!keyed) __builtin_trap();
    return crypt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const unsigned flags = data[0];
    ++data;
    --size;
    const CmdCryptParam &crypt = walletKey();

    std::vector<unsigned char> body(data, data + size);
    if ((flags & 1) && size != 0) {
        body.resize((size + 15) / 16 * 16, 0);
        std::vector<unsigned char> cipher(body.size());
        uint64_t written = 0;
        if (CommUtil_aes256_cbc(crypt.key(), crypt.iv(), body.data(), body.size(), cipher.data(), &written, 0, 1) != 0)
            __builtin_trap();
        body.swap(cipher);
    }
    auto in = serialfuzz::ownCopy(body.data(), body.size());

    // decryptData alone, with an exact capacity.
    std::vector<unsigned char> out(body.size() + 1);
    size_t outLen = body.size();
    const uint32_t rc = CmdProtocal_HIDEWallet::decryptData(crypt.key(), crypt.iv(), in.get(), body.size(),
                                                            out.data(), &outLen);
    if (rc == COSAPI_OK && outLen + 2 > body.size()) __builtin_trap();

    CmdProtocal_HIDEWallet framing;
    std::unique_ptr<CmdSet> set;
    if (flags & 8) set = std::make_unique<CmdSet_BinStream>();
    else set = std::make_unique<CmdSet_UKeyEx>();
    serialfuzz::prepareReceive(*set, (flags >> 1) & 3, body.data(), body.size());
    const uint32_t unwrapped = framing.unwrapCmd(&crypt, nullptr, in.get(), body.size(), set.get());
    serialfuzz::checkReply(unwrapped, *set, body.size());
    return 0;
}
