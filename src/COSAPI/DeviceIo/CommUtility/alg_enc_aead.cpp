// Authenticated encryption: AES-GCM and AES-128-CCM through libcrypto, and
// SM4-GCM built here from single SM4 block encryptions and our own GHASH.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc_gcm.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"

namespace {

using commutil::CipherCtxPtr;
using commutil::guarded;
using commutil::kGcmTagSize;

// GHASH and the counter work on 16-byte blocks, so only ciphers with a 128-bit block can be used
// here (BlockCipher::init checks this).
constexpr size_t kBlock = 16;
// 2^30 = 1073741824 is below INT_MAX (2147483647), so each piece's length survives the int cast; a
// 3 GiB input, for example, goes through in three pieces.
constexpr uint64_t kUpdatePiece = uint64_t(1) << 30;  // EVP takes int lengths

// The ciphers, fetched once per process (null when libcrypto lacks one: the
// init step then fails).
const EVP_CIPHER *aes256Gcm() {
    // A function-local static is built on the first call, and C++ guarantees that this happens
    // once even when threads race, so all later calls share the same cipher object.
    static const commutil::FetchedCipher cipher("AES-256-GCM");
    return cipher.get();
}
const EVP_CIPHER *aes128Gcm() {
    static const commutil::FetchedCipher cipher("AES-128-GCM");
    return cipher.get();
}
const EVP_CIPHER *aes128Ccm() {
    static const commutil::FetchedCipher cipher("AES-128-CCM");
    return cipher.get();
}
// SM4 is fetched in ECB mode because the GCM below is built from single block encryptions rather
// than taken from libcrypto.
const EVP_CIPHER *sm4Ecb() {
    static const commutil::FetchedCipher cipher("SM4-ECB");
    return cipher.get();
}

// ---- GF(2^128) and GHASH ------------------------------------------------------

inline uint64_t loadBigEndian(const unsigned char *p) {
    // Byte 0 ends up as the most significant byte; bytes 01 02 03 04 05 06 07 08 give
    // 0x0102030405060708.
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// Inverse of loadBigEndian: the lowest byte of v goes to p[7], and each shift moves the next byte
// toward p[0].
inline void storeBigEndian(unsigned char *p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// X = X * H in GF(2^128), bit by bit (SP 800-38D Algorithm 1). The bits of X
// run from the top bit of byte 0 to the bottom bit of byte 15. No branch
// depends on X or H.
void ghash_multiply(unsigned char X[kBlock], const unsigned char H[kBlock]) {
    // Z accumulates the product, and V starts as H and is divided by x once per step, as in the
    // algorithm's V_{i+1}.
    uint64_t z0 = 0, z1 = 0;
    uint64_t v0 = loadBigEndian(H), v1 = loadBigEndian(H + 8);
    const uint64_t x0 = loadBigEndian(X), x1 = loadBigEndian(X + 8);
    for (unsigned i = 0; i < 128; ++i) {
        // i = 0 takes the top bit of x0 (bit 63), and i = 64 takes the top bit of x1, so bits are
        // read in the order the bit layout above defines.
        const uint64_t bit = i < 64 ? (x0 >> (63 - i)) & 1 : (x1 >> (127 - i)) & 1;
        // 0 - 1 wraps to all ones and 0 - 0 stays zero, so Z ^= V happens through a mask rather
        // than an if.
        const uint64_t take = 0 - bit;
        z0 ^= v0 & take;
        z1 ^= v1 & take;
        // The bit shifted out of V (its rightmost bit) decides the reduction: when it is set, R =
        // 11100001 || 0^120 is XORed in, and R sits entirely in the top byte of v0 as 0xE1.
        const uint64_t carry = 0 - (v1 & 1);
        // Shifts the 128-bit V right by one; the low bit of v0 moves into the top of v1.
        v1 = (v1 >> 1) | (v0 << 63);
        v0 = (v0 >> 1) ^ (carry & 0xE100000000000000ULL);
    }
    // The product replaces X in place, which is how ghash_absorb keeps its running value in S.
    storeBigEndian(X, z0);
    storeBigEndian(X + 8, z1);
}

// Folds data (its last partial block zero-padded) into the running value S.
void ghash_absorb(const unsigned char H[kBlock], const unsigned char *data, uint64_t length, unsigned char S[kBlock]) {
    // Each round XORs up to 16 bytes into S and multiplies by H. XORing only n bytes of a short
    // last block equals zero-padding it. Length 20, for example, takes two rounds (16 + 4); length
    // 0 leaves S unchanged.
    while (length > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, length));
        for (size_t i = 0; i < n; ++i) S[i] ^= data[i];
        ghash_multiply(S, H);
        data += n;
        length -= n;
    }
}

// Builds GHASH's closing block, two big-endian 64-bit bit counts, and absorbs it as one full
// block.
void ghash_lengths(const unsigned char H[kBlock], uint64_t aBits, uint64_t cBits, unsigned char S[kBlock]) {
    unsigned char block[kBlock];
    storeBigEndian(block, aBits);
    storeBigEndian(block + 8, cBits);
    ghash_absorb(H, block, kBlock, S);
}

// S = GHASH_H(A padded || C padded || [len(A)]64 || [len(C)]64).
void sm4_gcm_ghash(const unsigned char H[kBlock], const unsigned char *aad, uint64_t aadLen, const unsigned char *c,
                   uint64_t cLen, unsigned char S[kBlock]) {
    // S starts from zero, so each call depends only on its own inputs.
    std::memset(S, 0, kBlock);
    // Empty or null AAD adds no block, but its length of 0 still goes into the closing block.
    if (aad && aadLen) ghash_absorb(H, aad, aadLen, S);
    if (cLen) ghash_absorb(H, c, cLen, S);
    // Lengths are passed in bits: 13 bytes of AAD and 20 of ciphertext give 104 and 160.
    ghash_lengths(H, aadLen * 8, cLen * 8, S);
}

// The pre-counter block: IV || 0^31 || 1 for a 96-bit IV, otherwise
// GHASH_H(IV padded || 0^64 || [len(IV)]64).
void gcm_compute_j0(const unsigned char H[kBlock], const unsigned char *iv, uint64_t ivLen, unsigned char J0[kBlock]) {
    // The 12-byte case skips GHASH entirely; with any other length, including 0, J0 is hashed from
    // the IV instead.
    if (ivLen == 12) {
        std::memcpy(J0, iv, 12);
        J0[12] = J0[13] = J0[14] = 0;
        J0[15] = 1;
        return;
    }
    // J0 doubles as the GHASH accumulator, so it must start from zero. With ivLen 0 only the
    // length block is absorbed.
    std::memset(J0, 0, kBlock);
    if (ivLen) ghash_absorb(H, iv, ivLen, J0);
    ghash_lengths(H, 0, ivLen * 8, J0);
}

// Wrapper over the exported commutil::gcmInc32, which the GCM header declares.
inline void inc32(unsigned char block[kBlock]) { commutil::gcmInc32(block); }

// The block cipher CIPH_K: one keyed ECB context, fed whole blocks.
class BlockCipher {
public:
    // reset gives each init a fresh context. A null cipher or any block size other than 16 is
    // refused. Padding is turned off so each whole-block update is written out at once and no
    // final step is needed.
    uint32_t init(const EVP_CIPHER *ecb, const unsigned char *key) {
        m_ctx.reset(EVP_CIPHER_CTX_new());
        if (!m_ctx || !ecb || EVP_CIPHER_get_block_size(ecb) != static_cast<int>(kBlock)) return COMMUTIL_CRYPTO_INIT_FAIL;
        if (EVP_EncryptInit_ex(m_ctx.get(), ecb, nullptr, key, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0) != 1)
            return COMMUTIL_CRYPTO_INIT_FAIL;
        return COMMUTIL_OK;
    }
    // blocks * 16 is cast to int. The callers pass either 1 block or at most 64 (1024 bytes), so
    // the cast holds. The n != length check refuses any output that libcrypto held back.
    uint32_t encrypt(const unsigned char *in, unsigned char *out, size_t blocks) {
        int n = 0;
        const int length = static_cast<int>(blocks * kBlock);
        if (EVP_EncryptUpdate(m_ctx.get(), out, &n, in, length) != 1 || n != length) return COMMUTIL_CRYPTO_FAIL;
        return COMMUTIL_OK;
    }

private:
    CipherCtxPtr m_ctx;
};

// Key-dependent values of one GCM call, wiped when it ends.
struct GcmState {
    BlockCipher cipher;
    // The hash subkey, CIPH_K(0^128).
    unsigned char H[kBlock] = {};
    // The pre-counter block. ctr starts from inc32(J0), and tagMask is CIPH_K(J0) itself.
    unsigned char J0[kBlock] = {};
    // The GHASH result over AAD and ciphertext, filled by sm4_gcm_ghash.
    unsigned char S[kBlock] = {};
    unsigned char tagMask[kBlock] = {};  // CIPH_K(J0)
    // Runs on every return path, early errors included, so key-derived values never outlive the
    // call on the stack.
    ~GcmState() {
        OPENSSL_cleanse(H, sizeof H);
        OPENSSL_cleanse(J0, sizeof J0);
        OPENSSL_cleanse(S, sizeof S);
        OPENSSL_cleanse(tagMask, sizeof tagMask);
    }

    // The order is fixed: the key first, then H, then J0 (a non-12-byte IV needs H for GHASH),
    // then tagMask (which needs J0). ctr and tag rely on all four.
    uint32_t setUp(const EVP_CIPHER *ecb, const unsigned char *key, const unsigned char *iv, uint64_t ivLen) {
        uint32_t rv = cipher.init(ecb, key);
        if (rv != COMMUTIL_OK) return rv;
        const unsigned char zero[kBlock] = {};
        rv = cipher.encrypt(zero, H, 1);
        if (rv != COMMUTIL_OK) return rv;
        gcm_compute_j0(H, iv, ivLen, J0);
        return cipher.encrypt(J0, tagMask, 1);
    }

    // out = in XOR keystream, the counter starting at inc32(J0).
    uint32_t ctr(const unsigned char *in, uint64_t length, unsigned char *out) {
        // Counters are encrypted 64 at a time, 1024 bytes per libcrypto call, instead of one block
        // per call.
        constexpr size_t kBatch = 64;
        unsigned char counters[kBatch * kBlock];
        unsigned char stream[kBatch * kBlock];
        unsigned char counter[kBlock];
        // The counter is a copy, so J0 stays intact. inc32 runs before each copy, so the first
        // keystream block is CIPH_K(inc32(J0)), as GCM requires.
        std::memcpy(counter, J0, kBlock);
        uint32_t rv = COMMUTIL_OK;
        uint64_t done = 0;
        while (done < length && rv == COMMUTIL_OK) {
            const uint64_t remaining = length - done;
            // Blocks are rounded up and capped at the batch size: 20 remaining bytes give 2
            // blocks, and 5000 give 313, capped to 64.
            const size_t blocks = static_cast<size_t>(std::min<uint64_t>(kBatch, (remaining + kBlock - 1) / kBlock));
            for (size_t b = 0; b < blocks; ++b) {
                inc32(counter);
                std::memcpy(counters + b * kBlock, counter, kBlock);
            }
            rv = cipher.encrypt(counters, stream, blocks);
            if (rv != COMMUTIL_OK) break;
            // Only the last batch can use part of its final block; with 20 bytes remaining, 32
            // keystream bytes are made and 20 are used.
            const size_t bytes = static_cast<size_t>(std::min<uint64_t>(blocks * kBlock, remaining));
            // Each input byte is read before the output byte at the same index is written, so in
            // == out works.
            for (size_t i = 0; i < bytes; ++i) out[done + i] = static_cast<unsigned char>(in[done + i] ^ stream[i]);
            done += bytes;
        }
        // The keystream would give away plaintext for any ciphertext under the same key and IV, so
        // it is wiped on every exit, errors included.
        OPENSSL_cleanse(stream, sizeof stream);
        return rv;
    }

    // The full 16-byte tag is CIPH_K(J0) XOR S; truncated tags are not offered.
    void tag(unsigned char out[kBlock]) const {
        for (size_t i = 0; i < kBlock; ++i) out[i] = static_cast<unsigned char>(tagMask[i] ^ S[i]);
    }
};

// ---- AES-GCM and AES-CCM through libcrypto --------------------------------------

// Feeds data through EVP_CipherUpdate in int-sized pieces; out may be null
// (AAD). Adds the count written to *written.
bool updateInPieces(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, uint64_t length,
                    uint64_t *written) {
    // Output lands at out + *written, and the count grows piece by piece, so pieces are written
    // back to back. With out null (AAD), *written is left as it is. Length 0 makes no call at all.
    uint64_t done = 0;
    while (done < length) {
        const uint64_t piece = std::min(kUpdatePiece, length - done);
        int n = 0;
        if (EVP_CipherUpdate(ctx, out ? out + *written : nullptr, &n, in + done, static_cast<int>(piece)) != 1 || n < 0)
            return false;
        if (out) *written += static_cast<uint64_t>(n);
        done += piece;
    }
    return true;
}

uint32_t aesGcm(const EVP_CIPHER *cipher, bool encrypt, const unsigned char *key, const unsigned char *iv,
                uint64_t ivLen, const unsigned char *in, uint64_t inLen, const unsigned char *aad, uint64_t aadLen,
                unsigned char *out, uint64_t *outLen, const unsigned char *tagIn, unsigned char *tagOut,
                uint64_t *tagLen) {
    // One routine serves both directions: encrypt passes tagOut and tagLen, and decrypt passes
    // tagIn.
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return COMMUTIL_CRYPTO_INIT_FAIL;
    const int enc = encrypt ? 1 : 0;
    // The cipher must be set before the IV length control, and the IV length before the IV is
    // given, so init happens in two calls. An ivLen above INT_MAX is refused before its cast.
    if (ivLen > static_cast<uint64_t>(INT_MAX) ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivLen), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, iv, enc) != 1)
        return COMMUTIL_CRYPTO_INIT_FAIL;

    uint64_t written = 0;
    // GCM needs all AAD before any data, so it is fed first with a null output. Its updates write
    // nothing, so written is still 0 for the data.
    if (aad && aadLen && !updateInPieces(ctx.get(), nullptr, aad, aadLen, &written)) return COMMUTIL_CRYPTO_FAIL;
    if (!updateInPieces(ctx.get(), out, in, inLen, &written)) return COMMUTIL_CRYPTO_FAIL;

    // *outLen is set before the final step, so if that step or fetching the tag fails, *outLen
    // still gives the ciphertext bytes that out holds.
    if (encrypt) {
        *outLen = written;
        int n = 0;
        // The tag is only available after the final call, so the order of these two calls is
        // fixed.
        if (EVP_CipherFinal_ex(ctx.get(), out + written, &n) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), tagOut) != 1)
            return COMMUTIL_CRYPTO_FINAL_FAIL;
        *outLen = written + static_cast<uint64_t>(n);
        *tagLen = kGcmTagSize;
        return COMMUTIL_OK;
    }

    // The expected tag must be set before the final call, which is where libcrypto compares it.
    int n = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                            const_cast<unsigned char *>(tagIn)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &n) != 1) {
        // The bytes written were never authenticated: they are not handed out.
        OPENSSL_cleanse(out, static_cast<size_t>(written));
        return COMMUTIL_CRYPTO_FINAL_FAIL;
    }
    *outLen = written + static_cast<uint64_t>(n);
    return COMMUTIL_OK;
}

// capacity is *outLen on entry. Nonce 12, tag 16 and capacity 32 for inLen 32 pass; a tag of 5
// (odd) or a nonce of 14 fails.
bool ccmSizesOk(uint64_t nonceLen, uint64_t capacity, uint64_t inLen, uint64_t tagLen) {
    return nonceLen >= 7 && nonceLen <= 13 && capacity >= inLen && tagLen >= 4 && tagLen <= 16 && tagLen % 2 == 0;
}

}  // namespace

namespace commutil {

// The carry moves left only when a byte wraps to 0: ..00 00 00 FF becomes ..00 00 01 00, and FF FF
// FF FF becomes 00 00 00 00 with bytes 0-11 untouched.
void gcmInc32(unsigned char block[16]) {
    for (int i = 15; i >= 12; --i)
        if (++block[i] != 0) break;
}

// Flow: setUp, then CTR into out, then GHASH over the ciphertext now in out, then the tag. A
// failure stops before the tag is written, and GcmState's destructor wipes its values either way.
uint32_t gcmEncrypt(const EVP_CIPHER *ecb, const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                    const unsigned char *in, uint64_t inLen, const unsigned char *aad, uint64_t aadLen,
                    unsigned char *out, unsigned char *tag) {
    GcmState gcm;
    uint32_t rv = gcm.setUp(ecb, key, iv, ivLen);
    if (rv == COMMUTIL_OK) rv = gcm.ctr(in, inLen, out);
    if (rv != COMMUTIL_OK) return rv;
    // The hash reads out, not in, because it must cover the ciphertext; that also holds when in ==
    // out.
    sm4_gcm_ghash(gcm.H, aad, aadLen, out, inLen, gcm.S);
    gcm.tag(tag);
    return COMMUTIL_OK;
}

// The hash runs over in before any decryption. If it decrypted first with in == out, the
// ciphertext would be overwritten before it was hashed.
uint32_t gcmDecrypt(const EVP_CIPHER *ecb, const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                    const unsigned char *in, uint64_t inLen, const unsigned char *aad, uint64_t aadLen,
                    const unsigned char *tag, unsigned char *out) {
    GcmState gcm;
    uint32_t rv = gcm.setUp(ecb, key, iv, ivLen);
    if (rv != COMMUTIL_OK) return rv;
    sm4_gcm_ghash(gcm.H, aad, aadLen, in, inLen, gcm.S);
    unsigned char expected[kBlock];
    gcm.tag(expected);
    // CRYPTO_memcmp takes the same time wherever the tags differ.
    const bool match = CRYPTO_memcmp(expected, tag, kBlock) == 0;
    OPENSSL_cleanse(expected, sizeof expected);
    if (!match) return COMMUTIL_CRYPTO_FINAL_FAIL;
    // A ctr failure here can leave out partly written; CommUtil_sm4_gcm_decrypt wipes it.
    return gcm.ctr(in, inLen, out);
}

}  // namespace commutil

extern "C" {

// inLen 0 is not refused on this path: no data update runs and only the tag is produced.
uint32_t CommUtil_aes256_gcm_encrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, unsigned char *out, uint64_t *outLen, unsigned char *tag,
                                     uint64_t *tagLen) {
    return guarded([&]() -> uint32_t {
        // A null AAD is accepted only with aadLen 0; a non-null AAD with length 0 is simply
        // ignored later.
        if (!outLen || !out || !tag || !tagLen || !in || !iv || !key || (!aad && aadLen)) return COMMUTIL_ARGUMENTBAD;
        *outLen = 0;
        return aesGcm(aes256Gcm(), true, key, iv, ivLen, in, inLen, aad, aadLen, out, outLen, nullptr, tag,
                      tagLen);
    });
}

uint32_t CommUtil_aes256_gcm_decrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, const unsigned char *tag, unsigned char *out,
                                     uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!outLen || !out || !tag || !in || !iv || !key || (!aad && aadLen)) return COMMUTIL_ARGUMENTBAD;
        *outLen = 0;
        // Decryption passes no tag output, so tagOut and tagLen stay null throughout aesGcm.
        return aesGcm(aes256Gcm(), false, key, iv, ivLen, in, inLen, aad, aadLen, out, outLen, tag, nullptr,
                      nullptr);
    });
}

uint32_t CommUtil_aes128_gcm_encrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, unsigned char *out, uint64_t *outLen, unsigned char *tag,
                                     uint64_t *tagLen) {
    return guarded([&]() -> uint32_t {
        if (!outLen || !out || !tag || !tagLen || !in || !iv || !key || (!aad && aadLen)) return COMMUTIL_ARGUMENTBAD;
        *outLen = 0;
        return aesGcm(aes128Gcm(), true, key, iv, ivLen, in, inLen, aad, aadLen, out, outLen, nullptr, tag,
                      tagLen);
    });
}

uint32_t CommUtil_aes128_gcm_decrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, const unsigned char *tag, unsigned char *out,
                                     uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!outLen || !out || !tag || !in || !iv || !key || (!aad && aadLen)) return COMMUTIL_ARGUMENTBAD;
        *outLen = 0;
        return aesGcm(aes128Gcm(), false, key, iv, ivLen, in, inLen, aad, aadLen, out, outLen, tag, nullptr,
                      nullptr);
    });
}

// SM4-GCM goes through the local GCM engine with SM4-ECB, not through libcrypto's GCM. *outLen and
// *tagLen are set only on success.
uint32_t CommUtil_sm4_gcm_encrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                  const unsigned char *in, uint64_t inLen, const unsigned char *aad, uint64_t aadLen,
                                  unsigned char *out, uint64_t *outLen, unsigned char *tag, uint64_t *tagLen) {
    return guarded([&]() -> uint32_t {
        if (!key || !iv || !in || !out || !outLen || !tag || !tagLen || (!aad && aadLen)) return COMMUTIL_ARGUMENTBAD;
        *outLen = 0;
        const uint32_t rv = commutil::gcmEncrypt(sm4Ecb(), key, iv, ivLen, in, inLen, aad, aadLen, out, tag);
        if (rv != COMMUTIL_OK) return rv;
        *outLen = inLen;
        *tagLen = kGcmTagSize;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_sm4_gcm_decrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                  const unsigned char *in, uint64_t inLen, const unsigned char *aad, uint64_t aadLen,
                                  const unsigned char *tag, unsigned char *out, uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!key || !iv || !in || !tag || !out || !outLen || (!aad && aadLen)) return COMMUTIL_ARGUMENTBAD;
        *outLen = 0;
        const uint32_t rv = commutil::gcmDecrypt(sm4Ecb(), key, iv, ivLen, in, inLen, aad, aadLen, tag, out);
        if (rv != COMMUTIL_OK) {
            // A tag mismatch returns before ctr, so out is untouched. Any other failure may come
            // after ctr wrote part of out, so inLen bytes are wiped.
            if (rv != COMMUTIL_CRYPTO_FINAL_FAIL) OPENSSL_cleanse(out, static_cast<size_t>(inLen));
            return rv;
        }
        *outLen = inLen;
        return COMMUTIL_OK;
    });
}

// *outLen is read as the capacity of out before it is zeroed. The cipher, nonce length and tag
// length are set before the key and nonce, the order libcrypto's CCM needs.
uint32_t CommUtil_aes128_ccm_encrypt(const unsigned char *key, const unsigned char *nonce, uint64_t nonceLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, unsigned char *out, uint64_t *outLen, unsigned char *tag,
                                     uint64_t *tagLen) {
    return guarded([&]() -> uint32_t {
        if (!key || !nonce || !in || !out || !outLen || !tag || !tagLen || (!aad && aadLen))
            return COMMUTIL_ARGUMENTBAD;
        if (!ccmSizesOk(nonceLen, *outLen, inLen, *tagLen)) return COMMUTIL_ARGUMENTBAD;
        *outLen = 0;
        CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        if (!ctx || EVP_EncryptInit_ex(ctx.get(), aes128Ccm(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_IVLEN, static_cast<int>(nonceLen), nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_TAG, static_cast<int>(*tagLen), nullptr) != 1 ||
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) != 1)
            return COMMUTIL_CRYPTO_INIT_FAIL;
        // CCM takes the whole message in one step, after its length.
        if (inLen > static_cast<uint64_t>(INT_MAX) || aadLen > static_cast<uint64_t>(INT_MAX))
            return COMMUTIL_CRYPTO_FAIL;
        int n = 0;
        // A call with null input and output passes only the total length; CCM must know it before
        // the AAD and the data.
        if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(inLen)) != 1)
            return COMMUTIL_CRYPTO_FAIL;
        if (aad && aadLen && EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLen)) != 1)
            return COMMUTIL_CRYPTO_FAIL;
        n = 0;
        // The whole message goes in one update; CCM does not allow several data updates, which is
        // why inLen is capped at INT_MAX above.
        if (EVP_EncryptUpdate(ctx.get(), out, &n, in, static_cast<int>(inLen)) != 1 || n < 0)
            return COMMUTIL_CRYPTO_FAIL;
        *outLen = static_cast<uint64_t>(n);
        int m = 0;
        if (EVP_EncryptFinal_ex(ctx.get(), out + n, &m) != 1 || m < 0) return COMMUTIL_CRYPTO_FAIL;
        *outLen += static_cast<uint64_t>(m);
        // The tag is read at the length set at init, so *tagLen stays as the caller gave it.
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_GET_TAG, static_cast<int>(*tagLen), tag) != 1)
            return COMMUTIL_CRYPTO_FINAL_FAIL;
        return COMMUTIL_OK;
    });
}

// Unlike encryption, the expected tag is given at init through EVP_CTRL_CCM_SET_TAG, with the
// caller's buffer.
uint32_t CommUtil_aes128_ccm_decrypt(const unsigned char *key, const unsigned char *nonce, uint64_t nonceLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, const unsigned char *tag, uint64_t tagLen, unsigned char *out,
                                     uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!key || !nonce || !in || !tag || !out || !outLen || (!aad && aadLen)) return COMMUTIL_ARGUMENTBAD;
        if (!ccmSizesOk(nonceLen, *outLen, inLen, tagLen)) return COMMUTIL_ARGUMENTBAD;
        *outLen = 0;
        CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes128Ccm(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_IVLEN, static_cast<int>(nonceLen), nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_TAG, static_cast<int>(tagLen),
                                const_cast<unsigned char *>(tag)) != 1 ||
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) != 1)
            return COMMUTIL_CRYPTO_INIT_FAIL;
        if (inLen > static_cast<uint64_t>(INT_MAX) || aadLen > static_cast<uint64_t>(INT_MAX))
            return COMMUTIL_CRYPTO_FAIL;
        int n = 0;
        if (EVP_DecryptUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(inLen)) != 1)
            return COMMUTIL_CRYPTO_FAIL;
        if (aad && aadLen && EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad, static_cast<int>(aadLen)) != 1)
            return COMMUTIL_CRYPTO_FAIL;
        // The tag is checked here; on a mismatch libcrypto wipes the output.
        n = 0;
        if (EVP_DecryptUpdate(ctx.get(), out, &n, in, static_cast<int>(inLen)) != 1 || n < 0)
            return COMMUTIL_CRYPTO_FAIL;
        int m = 0;
        // n bytes may already sit in out, so they are wiped on a final failure before returning.
        if (EVP_DecryptFinal_ex(ctx.get(), out + n, &m) != 1 || m < 0) {
            OPENSSL_cleanse(out, static_cast<size_t>(n));
            return COMMUTIL_CRYPTO_FINAL_FAIL;
        }
        *outLen = static_cast<uint64_t>(n) + static_cast<uint64_t>(m);
        return COMMUTIL_OK;
    });
}

}  // extern "C"
