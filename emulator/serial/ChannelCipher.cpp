/*
 * Encrypts or decrypts a whole buffer with SM4 in CBC mode through OpenSSL's EVP interface, in one
 * Update and one Final pass. Both public functions share one helper that differs only in
 * direction, and the output vector is replaced only when every OpenSSL step succeeds.
 */
#include "emulator/serial/ChannelCipher.h"

#include <openssl/evp.h>

#include <memory>

namespace bvemu {

namespace {

bool run(bool encrypt, const Sm4Block &key, const Sm4Block &iv, const std::vector<uint8_t> &in,
         std::vector<uint8_t> *out) {
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr),
                                                                   &EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!cipher || !ctx) return false;
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1)
        return false;
    // Leaves room for one extra block, since PKCS#7 encryption adds 1 to 16 bytes: 20 bytes in
    // give 32 out, and 16 bytes in also give 32.
    std::vector<uint8_t> result(in.size() + 16);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), result.data(), &n, in.data(), static_cast<int>(in.size())) != 1) return false;
    // On decryption, Final checks and strips the padding, so a bad last block makes the whole call
    // fail.
    if (EVP_CipherFinal_ex(ctx.get(), result.data() + n, &tail) != 1) return false;
    result.resize(static_cast<size_t>(n + tail));
    *out = std::move(result);
    return true;
}

}  // namespace

bool channelEncrypt(const Sm4Block &key, const Sm4Block &iv, const std::vector<uint8_t> &in,
                    std::vector<uint8_t> *out) {
    return run(true, key, iv, in, out);
}

bool channelDecrypt(const Sm4Block &key, const Sm4Block &iv, const std::vector<uint8_t> &in,
                    std::vector<uint8_t> *out) {
    return run(false, key, iv, in, out);
}

}  // namespace bvemu
