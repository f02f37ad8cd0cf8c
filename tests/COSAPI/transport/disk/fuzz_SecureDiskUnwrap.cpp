// Secure-disk replies, plain and keyed, through the SafeDisk and Vesk unwraps
// for every set they carry: each answer is 0 or a defined code, stored data
// lies within the reply, and nothing is read past the bytes received (the
// reply sits in a buffer of its exact size for AddressSanitizer).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/transport/CmdProtocal_SafeDisk.h"
#include "COSAPI/transport/CmdSet_APDU.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const std::vector<unsigned char> reply(data + 1, data + size);

    CmdSet_Quorin quorin;
    CmdSet_UKey apdu;
    CmdSet_UKeyBin apduBin;
    CmdSet_BinStream stream;
    CmdSet *sets[] = {&quorin, &apdu, &apduBin, &stream};
    CmdSet &set = *sets[selector & 3];
    if (selector & 4) {
        if (set.resetInData() != COSAPI_OK) return 0;
        if (selector & 8) set.m_inLen = 64;
    }

    ProtocalParam_SafeDisk param{static_cast<uint8_t>((selector >> 4) & 1), 0, 512, nullptr, 0, 0};
    ProtocalParamRef<ProtocalParam_SafeDisk> ref(param);
    CmdCryptParam crypt;
    const unsigned char key[32] = {'k', 'e', 'y'};
    if (crypt.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, key, sizeof(key), nullptr, 0) != COSAPI_OK) return 0;

    CmdProtocal_SafeDisk safeDisk;
    CmdProtocal_Vesk vesk;
    CmdProtocal &framing = (selector & 0x20) ? static_cast<CmdProtocal &>(vesk) : static_cast<CmdProtocal &>(safeDisk);
    const uint32_t rc = framing.unwrapCmd((selector & 0x40) ? &crypt : nullptr, &ref, reply.data(), reply.size(), &set);
    if (rc != COSAPI_OK && (rc < COSAPI_FIRST_ERROR || rc > COSAPI_LAST_ERROR)) __builtin_trap();
    if (rc == COSAPI_OK && set.m_inLen > reply.size()) __builtin_trap();
    return 0;
}
