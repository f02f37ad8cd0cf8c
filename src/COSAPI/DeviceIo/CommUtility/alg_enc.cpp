/*
 * Performs whole-buffer AES, SM4, DES and Triple-DES encryption or decryption through the OpenSSL
 * EVP interface, plus an eight-byte DES-based MAC. Each exported cipher call names its algorithm,
 * then defaultCipher or legacyCipher hands the work through guarded to runCipher, which checks
 * arguments, settles the IV by IvRule, sets padding by Mode, and drives initCipher and
 * updateAndFinal on a fresh context. Default-provider ciphers are fetched once per function into a
 * static FetchedCipher; single DES comes from the shared LegacyLibrary. CommUtil_2des_mac8 reuses
 * initCipher and updateAndFinal on one context for its three passes.
 */
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"

namespace {

using commutil::CipherCtxPtr;
using commutil::FetchedCipher;
using commutil::guarded;

// EVP takes int lengths; longer inputs are fed in pieces of this size (a
// multiple of every block size).
constexpr uint64_t kUpdatePiece = uint64_t(1) << 30;

// runCipher honours the caller's pad flag only for Block.
enum class Mode {
    Block,   // ECB and CBC: the padding flag applies
    Stream,  // OFB and CFB: any length, no padding
};

enum class IvRule {
    None,      // ECB: no IV
    Required,  // must be given
    ZeroIfNull // CBC of DES and Triple-DES: null means eight zero bytes
};

// Feeds the whole input through the update step and then the final step.
// written receives the total count; it is only meaningful on success.
uint32_t updateAndFinal(EVP_CIPHER_CTX *ctx, const unsigned char *in, uint64_t inLen, unsigned char *out,
                        uint64_t *written) {
    // total counts output bytes and done counts input bytes; they can differ because block modes
    // hold back a partial block until the next update or the final step.
    uint64_t total = 0;
    uint64_t done = 0;
    while (done < inLen) {
        // Example: an input of 2^30 + 5 bytes goes in as one piece of 2^30 bytes and one of 5,
        // each fitting the int length.
        const uint64_t piece = std::min(kUpdatePiece, inLen - done);
        int n = 0;
        // Output is appended at out + total, so out must have room for the input plus up to one
        // block when padding on encryption.
        if (EVP_CipherUpdate(ctx, out + total, &n, in + done, static_cast<int>(piece)) != 1 || n < 0)
            return COMMUTIL_CRYPTO_FAIL;
        total += static_cast<uint64_t>(n);
        done += piece;
    }
    int n = 0;
    // The final step flushes the held-back block or the padding; with padding off and a partial
    // block left, it fails and COMMUTIL_CRYPTO_FINAL_FAIL is returned.
    if (EVP_CipherFinal_ex(ctx, out + total, &n) != 1 || n < 0) return COMMUTIL_CRYPTO_FINAL_FAIL;
    *written = total + static_cast<uint64_t>(n);
    return COMMUTIL_OK;
}

// Initialises ctx afresh for one cipher, key, IV and direction.
uint32_t initCipher(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key, const unsigned char *iv,
                    bool padding, int32_t enc) {
    // Resetting lets one context be initialised again, as the MAC does three times.
    if (EVP_CIPHER_CTX_reset(ctx) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
    // A null cipher is reported as an init failure; any nonzero enc selects encryption, zero
    // decryption.
    if (!cipher || EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, enc != 0 ? 1 : 0) != 1)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    // Padding is set after init, since init restores the default of padding on.
    if (EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
    return COMMUTIL_OK;
}

// One whole-buffer cipher call.
uint32_t runCipher(const EVP_CIPHER *cipher, Mode mode, IvRule ivRule, const unsigned char *key,
                   const unsigned char *iv, const unsigned char *in, uint64_t inLen, unsigned char *out,
                   uint64_t *outLen, int32_t pad, int32_t enc) {
    // Zero-length input is rejected, so an empty message never reaches EVP.
    if (!key || !in || !out || !outLen || inLen == 0) return COMMUTIL_ARGUMENTBAD;
    if (ivRule == IvRule::Required && !iv) return COMMUTIL_ARGUMENTBAD;

    // Sized for the largest IV EVP supports; DES ciphers read only its first eight bytes.
    static const unsigned char kZeroIv[EVP_MAX_IV_LENGTH] = {};
    // ECB ignores any IV, so one passed by mistake is dropped here.
    if (ivRule == IvRule::None) iv = nullptr;
    if (ivRule == IvRule::ZeroIfNull && !iv) iv = kZeroIv;

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return COMMUTIL_CRYPTO_INIT_FAIL;
    // Stream modes never pad; their padding setting has no effect but is
    // cleared all the same.
    const bool padding = mode == Mode::Block && pad != 0;
    uint32_t rv = initCipher(ctx.get(), cipher, key, iv, padding, enc);
    if (rv != COMMUTIL_OK) return rv;

    // *outLen is written only on success; every failure leaves it unchanged.
    uint64_t written = 0;
    rv = updateAndFinal(ctx.get(), in, inLen, out, &written);
    if (rv != COMMUTIL_OK) return rv;
    *outLen = written;
    return COMMUTIL_OK;
}

uint32_t defaultCipher(const EVP_CIPHER *cipher, Mode mode, IvRule ivRule, const unsigned char *key,
                       const unsigned char *iv, const unsigned char *in, uint64_t inLen, unsigned char *out,
                       uint64_t *outLen, int32_t pad, int32_t enc) {
    // The lambda captures every argument by reference and forwards them unchanged to runCipher.
    return guarded([&] { return runCipher(cipher, mode, ivRule, key, iv, in, inLen, out, outLen, pad, enc); });
}

// Single DES lives in the legacy provider, loaded once per process into a
// library context of our own.
enum class Des { Ecb, Cbc };

uint32_t legacyCipher(Des which, IvRule ivRule, const unsigned char *key, const unsigned char *iv,
                      const unsigned char *in, uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t pad,
                      int32_t enc) {
    return guarded([&]() -> uint32_t {
        if (!key || !in || !out || !outLen || inLen == 0) return COMMUTIL_ARGUMENTBAD;
        // Holding the shared pointer keeps the library and its ciphers alive until this call
        // returns.
        const std::shared_ptr<const commutil::LegacyLibrary> lib = commutil::LegacyLibrary::shared();
        const EVP_CIPHER *cipher = which == Des::Ecb ? lib->desEcb() : lib->desCbc();
        // A DES cipher the legacy provider cannot supply ends as COMMUTIL_CRYPTO_INIT_FAIL.
        if (!cipher) return COMMUTIL_CRYPTO_INIT_FAIL;
        // Single DES is always a block mode, so the pad flag applies.
        return runCipher(cipher, Mode::Block, ivRule, key, iv, in, inLen, out, outLen, pad, enc);
    });
}

constexpr size_t kDesBlock = 8;
// Being a multiple of eight, every piece except the last leaves no partial block behind.
constexpr size_t kMacPiece = 4096;  // a multiple of the DES block

}  // namespace

extern "C" {

uint32_t CommUtil_aes256_ecb(const unsigned char *key, const unsigned char *in, uint64_t inLen, unsigned char *out,
                             uint64_t *outLen, int32_t pad, int32_t enc) {
    // A function-local static is built on the first call only; if get() yields null, initCipher
    // turns each call into COMMUTIL_CRYPTO_INIT_FAIL.
    static const FetchedCipher kCipher("AES-256-ECB");
    return defaultCipher(kCipher.get(), Mode::Block, IvRule::None, key, nullptr, in, inLen, out, outLen, pad,
                         enc);
}

uint32_t CommUtil_aes256_cbc(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc) {
    static const FetchedCipher kCipher("AES-256-CBC");
    return defaultCipher(kCipher.get(), Mode::Block, IvRule::Required, key, iv, in, inLen, out, outLen, pad, enc);
}

uint32_t CommUtil_aes256_ofb(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t enc) {
    static const FetchedCipher kCipher("AES-256-OFB");
    // Stream modes pass pad 0; runCipher clears padding for them in any case.
    return defaultCipher(kCipher.get(), Mode::Stream, IvRule::Required, key, iv, in, inLen, out, outLen, 0, enc);
}

uint32_t CommUtil_aes256_cfb(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t enc) {
    static const FetchedCipher kCipher("AES-256-CFB");
    return defaultCipher(kCipher.get(), Mode::Stream, IvRule::Required, key, iv, in, inLen, out, outLen, 0,
                         enc);
}

uint32_t CommUtil_aes128_ecb(const unsigned char *key, const unsigned char *in, uint64_t inLen, unsigned char *out,
                             uint64_t *outLen, int32_t pad, int32_t enc) {
    static const FetchedCipher kCipher("AES-128-ECB");
    return defaultCipher(kCipher.get(), Mode::Block, IvRule::None, key, nullptr, in, inLen, out, outLen, pad,
                         enc);
}

uint32_t CommUtil_aes128_cbc(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc) {
    static const FetchedCipher kCipher("AES-128-CBC");
    return defaultCipher(kCipher.get(), Mode::Block, IvRule::Required, key, iv, in, inLen, out, outLen, pad, enc);
}

uint32_t CommUtil_aes128_ofb(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t enc) {
    static const FetchedCipher kCipher("AES-128-OFB");
    return defaultCipher(kCipher.get(), Mode::Stream, IvRule::Required, key, iv, in, inLen, out, outLen, 0, enc);
}

uint32_t CommUtil_aes128_cfb(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t enc) {
    static const FetchedCipher kCipher("AES-128-CFB");
    return defaultCipher(kCipher.get(), Mode::Stream, IvRule::Required, key, iv, in, inLen, out, outLen, 0,
                         enc);
}

uint32_t CommUtil_3des_ede3_ecb(const unsigned char *key, const unsigned char *in, uint64_t inLen, unsigned char *out,
                                uint64_t *outLen, int32_t pad, int32_t enc) {
    static const FetchedCipher kCipher("DES-EDE3-ECB");
    return defaultCipher(kCipher.get(), Mode::Block, IvRule::None, key, nullptr, in, inLen, out, outLen, pad,
                         enc);
}

uint32_t CommUtil_3des_ede3_cbc(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                                uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc) {
    static const FetchedCipher kCipher("DES-EDE3-CBC");
    // A null IV here means CBC starts from eight zero bytes instead of being rejected.
    return defaultCipher(kCipher.get(), Mode::Block, IvRule::ZeroIfNull, key, iv, in, inLen, out, outLen, pad,
                         enc);
}

uint32_t CommUtil_des_ecb(const unsigned char *key, const unsigned char *in, uint64_t inLen, unsigned char *out,
                          uint64_t *outLen, int32_t pad, int32_t enc) {
    return legacyCipher(Des::Ecb, IvRule::None, key, nullptr, in, inLen, out, outLen, pad, enc);
}

uint32_t CommUtil_des_cbc(const unsigned char *key, const unsigned char *iv, const unsigned char *in, uint64_t inLen,
                          unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc) {
    // Single DES CBC follows the same zero-IV rule as Triple-DES CBC.
    return legacyCipher(Des::Cbc, IvRule::ZeroIfNull, key, iv, in, inLen, out, outLen, pad, enc);
}

uint32_t CommUtil_sm4_ecb(const unsigned char *key, const unsigned char *in, uint64_t inLen, unsigned char *out,
                          uint64_t *outLen, int32_t pad, int32_t enc) {
    static const FetchedCipher kCipher("SM4-ECB");
    return defaultCipher(kCipher.get(), Mode::Block, IvRule::None, key, nullptr, in, inLen, out, outLen, pad, enc);
}

uint32_t CommUtil_sm4_cbc(const unsigned char *key, const unsigned char *iv, const unsigned char *in, uint64_t inLen,
                          unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc) {
    static const FetchedCipher kCipher("SM4-CBC");
    return defaultCipher(kCipher.get(), Mode::Block, IvRule::Required, key, iv, in, inLen, out, outLen, pad, enc);
}

uint32_t CommUtil_sm4_ofb(const unsigned char *key, const unsigned char *iv, const unsigned char *in, uint64_t inLen,
                          unsigned char *out, uint64_t *outLen, int32_t enc) {
    static const FetchedCipher kCipher("SM4-OFB");
    return defaultCipher(kCipher.get(), Mode::Stream, IvRule::Required, key, iv, in, inLen, out, outLen, 0, enc);
}

uint32_t CommUtil_sm4_cfb(const unsigned char *key, const unsigned char *iv, const unsigned char *in, uint64_t inLen,
                          unsigned char *out, uint64_t *outLen, int32_t enc) {
    static const FetchedCipher kCipher("SM4-CFB");
    return defaultCipher(kCipher.get(), Mode::Stream, IvRule::Required, key, iv, in, inLen, out, outLen, 0, enc);
}

uint32_t CommUtil_2des_mac8(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                            uint64_t inLen, unsigned char *out, uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        // The key is read as three eight-byte keys at offsets 0, 8 and 16, so it must hold 24
        // bytes; the IV is mandatory here.
        if (!key || !iv || !in || !out || !outLen || inLen == 0) return COMMUTIL_ARGUMENTBAD;

        // The CBC pass only needs its last block; it runs through a bounded
        // scratch buffer rather than one as long as the input.
        commutil::SecureBytes scratch(static_cast<size_t>(std::min<uint64_t>(inLen, kMacPiece)));
        const std::shared_ptr<const commutil::LegacyLibrary> lib = commutil::LegacyLibrary::shared();
        const EVP_CIPHER *desCbc = lib->desCbc();
        const EVP_CIPHER *desEcb = lib->desEcb();
        CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        // Any missing cipher or context is reported as one init failure before any data is
        // processed.
        if (!ctx || !desCbc || !desEcb) return COMMUTIL_CRYPTO_INIT_FAIL;

        // Step 1: DES-CBC under K1 and the IV, no padding.
        uint32_t rv = initCipher(ctx.get(), desCbc, key, iv, false, 1);
        if (rv != COMMUTIL_OK) return rv;
        // last keeps the newest CBC output block; it starts zeroed and is what step 2 consumes.
        unsigned char last[kDesBlock] = {};
        unsigned char block[kDesBlock] = {};
        // Wipe clears both key-derived blocks on every return path, including the early error
        // returns.
        struct Wipe {
            unsigned char *a;
            unsigned char *b;
            ~Wipe() {
                OPENSSL_cleanse(a, kDesBlock);
                OPENSSL_cleanse(b, kDesBlock);
            }
        } wipe{last, block};

        uint64_t done = 0;
        while (done < inLen) {
            // Example: 10000 input bytes go in as pieces of 4096, 4096 and 1808 bytes.
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(kMacPiece, inLen - done));
            int n = 0;
            // Each piece's output overwrites scratch, since only the final CBC block matters.
            if (EVP_CipherUpdate(ctx.get(), scratch.data(), &n, in + done, static_cast<int>(piece)) != 1 || n < 0)
                return COMMUTIL_CRYPTO_FAIL;
            // An update that yields fewer than eight bytes leaves last as it was.
            if (static_cast<size_t>(n) >= kDesBlock) std::copy(scratch.data() + n - kDesBlock, scratch.data() + n, last);
            done += piece;
        }
        int n = 0;
        // With padding off, the final step may emit nothing; an input length that is not a
        // multiple of eight makes it fail.
        if (EVP_CipherFinal_ex(ctx.get(), scratch.data(), &n) != 1 || n != 0) return COMMUTIL_CRYPTO_FINAL_FAIL;

        // Step 2: the last block decrypted under K2, then encrypted under K3.
        const unsigned char *steps[2] = {key + kDesBlock, key + 2 * kDesBlock};
        // Step 2 first decrypts under K2, then encrypts under K3.
        const int32_t directions[2] = {0, 1};
        for (int step = 0; step < 2; ++step) {
            // Each pass is single-block ECB without padding on the reset context.
            rv = initCipher(ctx.get(), desEcb, steps[step], nullptr, false, directions[step]);
            if (rv != COMMUTIL_OK) return rv;
            uint64_t written = 0;
            // One block in gives one block out; the final step adds nothing here.
            rv = updateAndFinal(ctx.get(), last, kDesBlock, block, &written);
            if (rv != COMMUTIL_OK) return rv;
            // Each pass's output becomes the next pass's input, and after the second pass it is
            // the MAC.
            std::copy(block, block + kDesBlock, last);
        }
        // out must hold eight bytes, and *outLen is set to 8 only on success.
        std::copy(last, last + kDesBlock, out);
        *outLen = kDesBlock;
        return COMMUTIL_OK;
    });
}

}  // extern "C"
