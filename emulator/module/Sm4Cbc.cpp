/*
 * Wraps OpenSSL's SM4-CBC cipher. Both public functions call run, which fetches the cipher from
 * the default library context and runs one update step and one final step. The result is handed
 * back only when both steps succeed.
 */
#include "emulator/module/Sm4Cbc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace bvemu {

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER *cipher) const { EVP_CIPHER_free(cipher); }
};
struct ContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

bool run(bool encrypt, const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
         const std::vector<uint8_t> &in, std::vector<uint8_t> *out) {
    // A module that hands out a longer IV chains from its first block.
    if (key.size() != 16 || iv.size() < 16 || !out) return false;
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
    if (!cipher || !context) return false;
    if (EVP_CipherInit_ex2(context.get(), cipher.get(), key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1)
        return false;
    // Padding adds at most one 16-byte block, so in.size() + 16 holds any output; a 32-byte
    // plaintext encrypts to 48 bytes.
    std::vector<uint8_t> result(in.size() + 16);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), result.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), result.data() + written, &last) != 1) {
        // Anything already written, possibly plaintext, is wiped before the buffer goes.
        OPENSSL_cleanse(result.data(), result.size());
        return false;
    }
    result.resize(static_cast<size_t>(written + last));
    *out = std::move(result);
    return true;
}

}  // namespace

bool sm4CbcEncrypt(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv, const std::vector<uint8_t> &plain,
                   std::vector<uint8_t> *cipher) {
    return run(true, key, iv, plain, cipher);
}

bool sm4CbcDecrypt(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv, const std::vector<uint8_t> &cipher,
                   std::vector<uint8_t> *plain) {
    return run(false, key, iv, cipher, plain);
}

}  // namespace bvemu
