// The channel key travels SM2-encrypted from the host's utilities to the
// emulated module, which deciphers it with OpenSSL on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "emulator/module/Sm2Decrypt.h"

namespace {

// Calls the encryption twice: first with a null output to learn the length, then to fill the
// buffer. The buffer is then cut to the length reported by the second call.
std::vector<uint8_t> hostEncrypt(const std::vector<uint8_t> &message) {
    unsigned char key[cosapi::devmgmt::kChannelPublicKeyLength];
    cosapi::devmgmt::channelPublicKey(key);
    uint64_t length = 0;
    EXPECT_EQ(0u, CommUtil_sm2_encrypt(key, sizeof(key), message.data(), message.size(), nullptr, &length));
    std::vector<uint8_t> cipher(length);
    EXPECT_EQ(0u, CommUtil_sm2_encrypt(key, sizeof(key), message.data(), message.size(), cipher.data(), &length));
    cipher.resize(length);
    return cipher;
}

// The host's built-in channel public key must equal the emulator's test key, or the module could
// decipher nothing the host sends.
TEST(ChannelKeyCipher, HostDefaultKeyIsTheEmulatedModulesKey) {
    unsigned char key[cosapi::devmgmt::kChannelPublicKeyLength];
    cosapi::devmgmt::channelPublicKey(key);
    EXPECT_EQ(bvemu::channelTestPublicKey(), std::vector<uint8_t>(key, key + sizeof(key)));
}

TEST(ChannelKeyCipher, ModuleDeciphersWhatTheHostEnciphers) {
    for (size_t size : {1u, 16u, 129u, 300u}) {
        std::vector<uint8_t> message(size);
        for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 7 + 1);
        const std::vector<uint8_t> cipher = hostEncrypt(message);
        // A ciphertext is always 96 bytes longer than its message in these runs; for example, 16
        // bytes become 112.
        ASSERT_EQ(size + 96, cipher.size());
        std::vector<uint8_t> plain;
        ASSERT_TRUE(bvemu::sm2Decrypt(bvemu::channelTestPrivateKey(), bvemu::channelTestPublicKey(), cipher, &plain))
            << size;
        EXPECT_EQ(message, plain);
    }
}

TEST(ChannelKeyCipher, ModuleRefusesATamperedCiphertext) {
    const std::vector<uint8_t> message(16, 0x42);
    const std::vector<uint8_t> cipher = hostEncrypt(message);
    std::vector<uint8_t> plain;
    // Flipping one bit at byte 70 or at the last byte must make deciphering fail.
    for (size_t at : {size_t{70}, cipher.size() - 1}) {  // in C3, in C2
        std::vector<uint8_t> bad = cipher;
        bad[at] ^= 0x01;
        EXPECT_FALSE(bvemu::sm2Decrypt(bvemu::channelTestPrivateKey(), bvemu::channelTestPublicKey(), bad, &plain))
            << at;
    }
    // The first 96 bytes alone, a ciphertext with no message bytes, are refused as well.
    std::vector<uint8_t> shortOne(cipher.begin(), cipher.begin() + 96);
    EXPECT_FALSE(bvemu::sm2Decrypt(bvemu::channelTestPrivateKey(), bvemu::channelTestPublicKey(), shortOne, &plain));
}

}  // namespace
