/*
 * Computes one-shot digests, HMACs, Keccak-256, PBKDF2 and Base64 behind C entry points that each
 * hand off to a shared helper. The digest functions fetch their algorithm once into a
 * function-local static and pass it to digest(), which hashes on a fresh context per call. Each
 * HMAC function keeps one static HmacTemplate per hash and passes it, with its fixed tag length,
 * to hmac(), which keys a private copy. PBKDF2 takes any function of the CommUtil_Prf shape as its
 * PRF. Base64 encodes or decodes in pieces sized for libcrypto's int lengths.
 */
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommBinOp.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/DeviceIo/CommUtility/sha3.h"

namespace {

using commutil::guarded;

// Output length of the Keccak-256 routine; CommUtil_sha3 checks the caller's capacity against it
// and reports it.
constexpr uint64_t kKeccak256Size = 32;

// Shared body of the six digest functions. The message is hashed even when out is null, so a size
// query costs a full hash. md_value can hold any digest because it is EVP_MAX_MD_SIZE long, and
// the caller's capacity is compared only afterwards. A null md from a failed fetch is reported as
// an init failure.
uint32_t digest(const EVP_MD *md, const unsigned char *data, uint64_t dataLen, unsigned char *out,
                uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!outLen) return COMMUTIL_ARGUMENTBAD;
        // An empty message may come without a buffer; a length without one may not.
        if (!data && dataLen != 0) return COMMUTIL_ARGUMENTBAD;
        commutil::MdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx || !md || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
        // Skipping the update for an empty message keeps a null data pointer of length 0 away from
        // libcrypto.
        if (dataLen != 0 && EVP_DigestUpdate(ctx.get(), data, static_cast<size_t>(dataLen)) != 1)
            return COMMUTIL_CRYPTO_FAIL;
        unsigned char md_value[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(ctx.get(), md_value, &size) != 1) return COMMUTIL_CRYPTO_FINAL_FAIL;
        if (!out) {
            *outLen = size;
            return COMMUTIL_OK;
        }
        // A short capacity leaves *outLen untouched, unlike the Base64 and PBKDF2 functions.
        if (*outLen < size) return COMMUTIL_BUFFER_TOO_SMALL;
        std::memcpy(out, md_value, size);
        *outLen = size;
        return COMMUTIL_OK;
    });
}

// HMAC over one digest, set up once: a context holding the digest but no key,
// which each call copies, keys and releases, so no key outlives its call.
class HmacTemplate {
public:
    explicit HmacTemplate(const char *mdName) {
        // One HMAC fetch, made on the first construction, is shared by every template whatever
        // digest it names.
        static const commutil::FetchedMac kHmac("HMAC");
        if (!kHmac.get()) return;
        m_ctx.reset(EVP_MAC_CTX_new(kHmac.get()));
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(mdName), 0),
            OSSL_PARAM_construct_end(),
        };
        // If the provider rejects the digest name, the context is dropped, so copy() yields null
        // and hmac() reports COMMUTIL_CRYPTO_INIT_FAIL.
        if (m_ctx && EVP_MAC_CTX_set_params(m_ctx.get(), params) != 1) m_ctx.reset();
    }
    HmacTemplate(const HmacTemplate &) = delete;
    HmacTemplate &operator=(const HmacTemplate &) = delete;

    // A copy to key; null when the template or the copy could not be made.
    commutil::MacCtxPtr copy() const { return commutil::MacCtxPtr(m_ctx ? EVP_MAC_CTX_dup(m_ctx.get()) : nullptr); }

private:
    commutil::MacCtxPtr m_ctx;
};

// Shared body of the four HMAC functions. size is the tag length the caller fixes (20, 32, 48 or
// 64), so a size query or a short buffer is answered before any MAC work. The final step gets size
// as its limit and must write exactly that many bytes.
uint32_t hmac(const HmacTemplate &hmacOf, uint64_t size, const unsigned char *key, int keyLen,
              const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!data || dataLen == 0 || !outLen) return COMMUTIL_ARGUMENTBAD;
        if (keyLen < 0 || (!key && keyLen != 0)) return COMMUTIL_ARGUMENTBAD;
        if (!out) {
            *outLen = size;
            return COMMUTIL_OK;
        }
        if (*outLen < size) return COMMUTIL_BUFFER_TOO_SMALL;

        commutil::MacCtxPtr ctx = hmacOf.copy();
        if (!ctx) return COMMUTIL_CRYPTO_INIT_FAIL;
        // A zero-length key still gets a non-null pointer, because libcrypto's init reads a null
        // key as no key supplied rather than as an empty key.
        static const unsigned char kEmptyKey[1] = {0};
        if (EVP_MAC_init(ctx.get(), key ? key : kEmptyKey, static_cast<size_t>(keyLen), nullptr) != 1)
            return COMMUTIL_CRYPTO_INIT_FAIL;
        if (EVP_MAC_update(ctx.get(), data, static_cast<size_t>(dataLen)) != 1) return COMMUTIL_CRYPTO_FAIL;
        size_t written = 0;
        if (EVP_MAC_final(ctx.get(), out, &written, static_cast<size_t>(size)) != 1 || written != size)
            return COMMUTIL_CRYPTO_FINAL_FAIL;
        *outLen = written;
        return COMMUTIL_OK;
    });
}

// Base64 is encoded in pieces of whole 3-byte groups so that EVP's int
// lengths are never exceeded.
constexpr uint64_t kEncodePiece = 3 * 16384;
// Decoding needs no group alignment because the decoder context carries partial input between
// updates, and 2^30 characters per update stay below INT_MAX.
constexpr uint64_t kDecodePiece = uint64_t(1) << 30;
// The largest input whose text length (plus NUL) fits in 64 bits.
constexpr uint64_t kMaxEncodeInput = (UINT64_MAX / 4 - 1) * 3;

}  // namespace

extern "C" {

// The static is initialised once even under concurrent first calls. A failed fetch stays null and
// makes every later call fail in digest().
uint32_t CommUtil_sha1(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen) {
    static const commutil::FetchedDigest kDigest("SHA1");
    return digest(kDigest.get(), data, dataLen, out, outLen);
}
uint32_t CommUtil_sha256(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen) {
    static const commutil::FetchedDigest kDigest("SHA256");
    return digest(kDigest.get(), data, dataLen, out, outLen);
}
uint32_t CommUtil_sha384(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen) {
    static const commutil::FetchedDigest kDigest("SHA384");
    return digest(kDigest.get(), data, dataLen, out, outLen);
}
uint32_t CommUtil_sha512(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen) {
    static const commutil::FetchedDigest kDigest("SHA512");
    return digest(kDigest.get(), data, dataLen, out, outLen);
}
uint32_t CommUtil_ripemd160(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen) {
    // The default provider carries RIPEMD-160 from OpenSSL 3.0.7 on; earlier
    // 3.0 releases run libcrypto's built-in one.
    static const commutil::FetchedDigest kDigest("RIPEMD160");
    return digest(kDigest.get() ? kDigest.get() : EVP_ripemd160(), data, dataLen, out, outLen);
}
uint32_t CommUtil_sm3(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen) {
    static const commutil::FetchedDigest kDigest("SM3");
    return digest(kDigest.get(), data, dataLen, out, outLen);
}

// Each HMAC function passes its hash's tag length in bytes, which hmac() uses for the size query
// and the buffer check before any key is touched.
uint32_t CommUtil_hmac_sha1(const unsigned char *key, int keyLen, const unsigned char *data, uint64_t dataLen,
                            unsigned char *out, uint64_t *outLen) {
    static const HmacTemplate kHmac("SHA1");
    return hmac(kHmac, 20, key, keyLen, data, dataLen, out, outLen);
}
uint32_t CommUtil_hmac_sha256(const unsigned char *key, int keyLen, const unsigned char *data, uint64_t dataLen,
                              unsigned char *out, uint64_t *outLen) {
    static const HmacTemplate kHmac("SHA256");
    return hmac(kHmac, 32, key, keyLen, data, dataLen, out, outLen);
}
uint32_t CommUtil_hmac_sha384(const unsigned char *key, int keyLen, const unsigned char *data, uint64_t dataLen,
                              unsigned char *out, uint64_t *outLen) {
    static const HmacTemplate kHmac("SHA384");
    return hmac(kHmac, 48, key, keyLen, data, dataLen, out, outLen);
}
uint32_t CommUtil_hmac_sha512(const unsigned char *key, int keyLen, const unsigned char *data, uint64_t dataLen,
                              unsigned char *out, uint64_t *outLen) {
    static const HmacTemplate kHmac("SHA512");
    return hmac(kHmac, 64, key, keyLen, data, dataLen, out, outLen);
}

// The Keccak routine is called directly, outside guarded, and refuses an empty message. With a
// null out it reports 32 without hashing.
uint32_t CommUtil_sha3(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen) {
    if (!data || dataLen == 0 || !outLen) return COMMUTIL_ARGUMENTBAD;
    if (out) {
        if (*outLen < kKeccak256Size) return COMMUTIL_BUFFER_TOO_SMALL;
        sha3_context ctx;
        sha3_Init256(&ctx);
        sha3_Update(&ctx, data, static_cast<size_t>(dataLen));
        std::memcpy(out, sha3_Finalize(&ctx), kKeccak256Size);
        OPENSSL_cleanse(&ctx, sizeof ctx);
    }
    *outLen = kKeccak256Size;
    return COMMUTIL_OK;
}

// Runs the PBKDF2 loop with the password as the PRF key. Block i is T_i = U_1 xor ... xor U_c,
// where U_1 = PRF(salt || INT(i)) and U_j = PRF(U_{j-1}).
uint32_t CommUtil_pbkdf2(CommUtil_Prf prf, uint64_t prfLen, const unsigned char *password, uint64_t passwordLen,
                         const unsigned char *salt, uint64_t saltLen, uint32_t iterations, uint64_t bits,
                         unsigned char *out, uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!prf || prfLen == 0 || !password || passwordLen == 0 || iterations == 0 || bits == 0 || !out ||
            !outLen)
            return COMMUTIL_ARGUMENTBAD;
        if (!salt && saltLen != 0) return COMMUTIL_ARGUMENTBAD;
        // The PRF takes the password as an int-sized key.
        if (passwordLen > static_cast<uint64_t>(INT_MAX)) return COMMUTIL_ARGUMENTBAD;
        // This bound keeps saltLen + 4, the message length including the counter, from wrapping.
        if (saltLen > UINT64_MAX - 4) return COMMUTIL_ARGUMENTBAD;

        // Rounds bits up to whole bytes: 100 bits give 12 + 1 = 13 bytes.
        const uint64_t dkLen = bits / 8 + (bits % 8 != 0 ? 1 : 0);
        if (*outLen < dkLen) {
            *outLen = dkLen;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        // This is the number of PRF-sized blocks needed to cover dkLen. With a 32-byte PRF, 13
        // bytes need 1 block and 33 bytes need 2.
        const uint64_t blocks = dkLen / prfLen + (dkLen % prfLen != 0 ? 1 : 0);
        if (blocks > UINT32_MAX) return COMMUTIL_ARGUMENTBAD;  // the block counter is 32 bits
        const uint64_t capacity = *outLen;
        const int keyLen = static_cast<int>(passwordLen);
        const size_t h = static_cast<size_t>(prfLen);

        // message is the salt followed by a 4-byte slot for the block counter, which is rewritten
        // for each block.
        commutil::SecureBytes message(static_cast<size_t>(saltLen) + 4);
        commutil::SecureBytes u(h), next(h), t(h);
        if (saltLen != 0) std::memcpy(message.data(), salt, static_cast<size_t>(saltLen));
        unsigned char *counter = message.data() + saltLen;

        // One PRF call whose output must be exactly h bytes long: a shorter
        // answer would leave stale bytes in the block.
        auto callPrf = [&](const unsigned char *in, uint64_t inLen, unsigned char *dst) -> uint32_t {
            // len enters as the capacity of dst and comes back as the number of bytes the PRF
            // wrote.
            uint64_t len = prfLen;
            const uint32_t rv = prf(password, keyLen, in, inLen, dst, &len);
            if (rv != COMMUTIL_OK) return rv;
            return len == prfLen ? COMMUTIL_OK : COMMUTIL_ARGUMENTBAD;
        };

        uint64_t written = 0;
        for (uint64_t i = 1; i <= blocks; ++i) {
            const uint32_t index = static_cast<uint32_t>(i);
            // INT(i) is big-endian. On a little-endian host the native bytes 01 00 00 00 of block
            // 1 are reversed to 00 00 00 01.
            std::memcpy(counter, &index, 4);
            if (CommUtil_IsLittleEndian() == 1) CommUtil_ReverseData(counter, 4);

            uint32_t rv = callPrf(message.data(), message.size(), u.data());
            if (rv != COMMUTIL_OK) return rv;
            std::memcpy(t.data(), u.data(), h);
            // With one iteration T stays equal to U_1. Swapping u and next makes the fresh output
            // the next call's input without a copy.
            for (uint32_t j = 2; j <= iterations; ++j) {
                rv = callPrf(u.data(), prfLen, next.data());
                if (rv != COMMUTIL_OK) return rv;
                std::swap(u, next);
                size_t xorLen = h;
                rv = CommUtil_XorData(t.data(), h, u.data(), h, t.data(), &xorLen);
                if (rv != COMMUTIL_OK) return rv;
            }
            // capacity is at least dkLen here, but blocks * prfLen can exceed it. Example: dkLen
            // 13, prfLen 32 and capacity 20 receive 20 bytes of T_1, and the rest is dropped.
            if (written < capacity) {
                const uint64_t take = std::min<uint64_t>(prfLen, capacity - written);
                std::memcpy(out + written, t.data(), static_cast<size_t>(take));
                written += take;
            }
        }
        return COMMUTIL_OK;
    });
}

// Runs without guarded. textLen counts four characters per started 3-byte group: 5 bytes give 4 *
// (1 + 1) = 8 characters, so 9 bytes are needed with the NUL.
uint32_t CommUtil_EncodeBase64(const unsigned char *in, uint64_t inLen, char *out, uint64_t *outLen) {
    if (!in || inLen == 0 || !outLen) return COMMUTIL_ARGUMENTBAD;
    if (inLen > kMaxEncodeInput) return COMMUTIL_ARGUMENTBAD;
    const uint64_t textLen = 4 * (inLen / 3 + (inLen % 3 != 0 ? 1 : 0));
    const uint64_t needed = textLen + 1;
    if (!out) {
        *outLen = needed;
        return COMMUTIL_OK;
    }
    if (*outLen < needed) {
        *outLen = needed;
        return COMMUTIL_BUFFER_TOO_SMALL;
    }
    // EVP_EncodeBlock writes the text without line breaks and ends it with a NUL.
    uint64_t done = 0, pos = 0;
    while (done < inLen) {
        // Every piece except the last is a whole number of 3-byte groups, so no padding appears
        // mid-text. pos advances by the characters written, so each piece overwrites the NUL left
        // by the previous one.
        const uint64_t piece = std::min(kEncodePiece, inLen - done);
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out) + pos, in + done, static_cast<int>(piece));
        if (n < 0) return COMMUTIL_CRYPTO_FAIL;
        pos += static_cast<uint64_t>(n);
        done += piece;
    }
    out[pos] = '\0';
    *outLen = needed;
    return COMMUTIL_OK;
}

// The whole text is decoded into work before the caller's buffer is examined, so a size query with
// null out costs a full decode. inLen bytes of work suffice because every four characters yield at
// most three bytes.
uint32_t CommUtil_DecodeBase64(const char *in, uint64_t inLen, unsigned char *out, uint64_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!in || inLen == 0 || !outLen) return COMMUTIL_ARGUMENTBAD;
        commutil::SecureBytes work(static_cast<size_t>(inLen));
        commutil::EncodeCtxPtr ctx(EVP_ENCODE_CTX_new());
        if (!ctx) return COMMUTIL_CRYPTO_INIT_FAIL;
        EVP_DecodeInit(ctx.get());
        uint64_t total = 0, done = 0;
        const unsigned char *text = reinterpret_cast<const unsigned char *>(in);
        while (done < inLen) {
            const uint64_t piece = std::min(kDecodePiece, inLen - done);
            int n = 0;
            if (EVP_DecodeUpdate(ctx.get(), work.data() + total, &n, text + done, static_cast<int>(piece)) < 0)
                return COMMUTIL_CRYPTO_FAIL;
            total += static_cast<uint64_t>(n);
            done += piece;
        }
        int n = 0;
        // The bytes of the end step are counted only when it succeeds.
        if (EVP_DecodeFinal(ctx.get(), work.data() + total, &n) == 1 && n > 0) total += static_cast<uint64_t>(n);

        if (!out) {
            *outLen = total;
            return COMMUTIL_OK;
        }
        if (*outLen < total) {
            *outLen = total;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        if (total != 0) std::memcpy(out, work.data(), static_cast<size_t>(total));
        *outLen = total;
        return COMMUTIL_OK;
    });
}

}  // extern "C"
