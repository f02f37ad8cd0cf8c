/*
 * Tests the AES-GCM, SM4-GCM and AES-128-CCM functions with GoogleTest against NIST known-answer
 * files, the RFC 8998 SM4-GCM vector and hand-built cases. AES-GCM runs both through the flat
 * CommUtil functions and through commutil::gcmEncrypt and gcmDecrypt driven by libcrypto's ECB
 * cipher, so both paths must match the files. Output buffers start filled with 0xA5 and length
 * outputs start at odd values, so a test can see whether a failing call wrote data or reset a
 * length.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc_gcm.h"
#include "VectorFile.h"

namespace {

using bvtest::Bytes;
using bvtest::toHex;

// Turns an empty AAD into null. The Arguments test shows a null AAD of length 0 is accepted.
const unsigned char *ptr(const Bytes &b) { return b.empty() ? nullptr : b.data(); }

// A non-null pointer for possibly empty inputs the functions require.
const unsigned char *nonNull(const Bytes &b) {
    // A static, so the pointer stays valid after return. It is only ever paired with a length of
    // 0.
    static const unsigned char dummy = 0;
    return b.empty() ? &dummy : b.data();
}

using GcmEncryptFn = uint32_t (*)(const unsigned char *, const unsigned char *, uint64_t, const unsigned char *,
                                  uint64_t, const unsigned char *, uint64_t, unsigned char *, uint64_t *,
                                  unsigned char *, uint64_t *);
using GcmDecryptFn = uint32_t (*)(const unsigned char *, const unsigned char *, uint64_t, const unsigned char *,
                                  uint64_t, const unsigned char *, uint64_t, const unsigned char *, unsigned char *,
                                  uint64_t *);

// One AES key size: its flat encrypt and decrypt functions, plus the libcrypto ECB cipher that
// drives commutil's own GCM engine at the same size.
struct AesGcm {
    size_t keyBits;
    GcmEncryptFn encrypt;
    GcmDecryptFn decrypt;
    const EVP_CIPHER *(*ecb)();
};
const AesGcm kAesGcm[] = {
    {128, CommUtil_aes128_gcm_encrypt, CommUtil_aes128_gcm_decrypt, EVP_aes_128_ecb},
    {256, CommUtil_aes256_gcm_encrypt, CommUtil_aes256_gcm_decrypt, EVP_aes_256_ecb},
};

// ---- GCM against the NIST vectors: libcrypto's AES-GCM behind our flat
// functions, and our own GCM engine (the one under SM4-GCM) run with AES ----

TEST(Gcm, NistEncryptionVectors) {
    // The key size picks the file, e.g. 128 gives "gcmEncryptExtIV128.rsp".
    for (const auto &g : kAesGcm) {
        const std::string file = "ciphers/AES/GCM/gcmEncryptExtIV" + std::to_string(g.keyBits) + ".rsp";
        size_t checked = 0, oddIv = 0;
        for (const auto &r : bvtest::readVectorFile(bvtest::vectorPath(file))) {
            // Only records that carry both an expected ciphertext and a tag are checked.
            if (!r.has("CT") || !r.has("Tag")) continue;
            const Bytes key = r.bytes("Key"), iv = r.bytes("IV"), pt = r.bytes("PT"), aad = r.bytes("AAD");
            const Bytes ct = r.bytes("CT"), tag = r.bytes("Tag");  // tags may be truncated
            // One byte of slack past the plaintext, so a write beyond pt.size() stays inside the
            // buffer.
            Bytes out(pt.size() + 1, 0xA5);
            unsigned char ourTag[16];
            uint64_t outLen = 99, tagLen = 0;
            // No key length is passed: the file's Key must already be keyBits / 8 bytes.
            ASSERT_EQ(COMMUTIL_OK, g.encrypt(key.data(), iv.data(), iv.size(), nonNull(pt), pt.size(), ptr(aad),
                                             aad.size(), out.data(), &outLen, ourTag, &tagLen))
                << r.where();
            ASSERT_EQ(pt.size(), outLen);
            EXPECT_EQ(16u, tagLen);
            EXPECT_EQ(toHex(ct), toHex(out.data(), outLen)) << r.where();
            // Only the first tag.size() bytes of the 16-byte tag are compared, matching the file's
            // tag length.
            EXPECT_EQ(toHex(tag), toHex(ourTag, tag.size())) << r.where();

            unsigned char engineTag[16];
            Bytes engineOut(pt.size() + 1);
            // The engine reports no lengths. It writes pt.size() bytes and a 16-byte tag.
            ASSERT_EQ(COMMUTIL_OK, commutil::gcmEncrypt(g.ecb(), key.data(), iv.data(), iv.size(), nonNull(pt),
                                                        pt.size(), ptr(aad), aad.size(), engineOut.data(), engineTag));
            EXPECT_EQ(toHex(ct), toHex(engineOut.data(), pt.size())) << "engine " << r.where();
            EXPECT_EQ(toHex(tag), toHex(engineTag, tag.size())) << "engine " << r.where();
            ++checked;
            // Counts IVs other than 12 bytes, which take the longer J0 derivation.
            if (iv.size() != 12) ++oddIv;
        }
        // The lower bounds make an empty or misread file fail instead of passing with nothing
        // checked.
        EXPECT_GT(checked, 1000u);
        EXPECT_GT(oddIv, 100u) << "IVs of 8 and 1024 bits derive J0 through GHASH";
    }
}

TEST(Gcm, NistDecryptionVectors) {
    for (const auto &g : kAesGcm) {
        const std::string file = "ciphers/AES/GCM/gcmDecrypt" + std::to_string(g.keyBits) + ".rsp";
        size_t pass = 0, fail = 0;
        for (const auto &r : bvtest::readVectorFile(bvtest::vectorPath(file))) {
            // number throws if Taglen is missing; the value comes from the "[Taglen = ...]" header
            // in force and counts bits.
            if (!r.has("CT") || r.number("Taglen") != 128) continue;  // our tags are always 128 bits
            const Bytes key = r.bytes("Key"), iv = r.bytes("IV"), ct = r.bytes("CT"), aad = r.bytes("AAD"),
                        tag = r.bytes("Tag");
            // A bare FAIL line in a record becomes an empty field, so its presence marks a tag
            // that must be refused.
            const bool valid = !r.has("FAIL");
            Bytes out(ct.size() + 1, 0xA5), engineOut(ct.size() + 1, 0xA5);
            uint64_t outLen = 99;
            // The flat decrypt takes no tag length and reads a 16-byte tag, hence the Taglen
            // filter above.
            const uint32_t rv = g.decrypt(key.data(), iv.data(), iv.size(), nonNull(ct), ct.size(), ptr(aad),
                                          aad.size(), tag.data(), out.data(), &outLen);
            const uint32_t engineRv = commutil::gcmDecrypt(g.ecb(), key.data(), iv.data(), iv.size(), nonNull(ct),
                                                           ct.size(), ptr(aad), aad.size(), tag.data(),
                                                           engineOut.data());
            if (valid) {
                ASSERT_EQ(COMMUTIL_OK, rv) << r.where();
                ASSERT_EQ(COMMUTIL_OK, engineRv) << r.where();
                // The file's PT text is compared with toHex's lower-case output as a string, so
                // the file must write PT in lower case. An empty PT matches the empty string of a
                // zero-length output.
                EXPECT_EQ(r.text("PT"), toHex(out.data(), outLen)) << r.where();
                EXPECT_EQ(r.text("PT"), toHex(engineOut.data(), ct.size())) << r.where();
                ++pass;
            } else {
                // On a refused tag both paths return the final-step failure code, and the flat one
                // reports zero output bytes.
                EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, rv) << r.where();
                EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, engineRv) << r.where();
                EXPECT_EQ(0u, outLen) << r.where();
                // The engine checks the tag before writing, so even the slack byte keeps its 0xA5
                // marker.
                EXPECT_EQ(Bytes(ct.size() + 1, 0xA5), engineOut) << "engine wrote before the tag matched";
                // libcrypto decrypted before checking; those bytes are wiped.
                EXPECT_EQ(Bytes(ct.size(), 0), Bytes(out.begin(), out.begin() + ct.size())) << r.where();
                ++fail;
            }
        }
        // Each file must give many accepted and many refused records.
        EXPECT_GT(pass, 100u);
        EXPECT_GT(fail, 100u);
    }
}

TEST(Gcm, AesEdgeCases) {
    for (const auto &g : kAesGcm) {
        // A constant key of keyBits / 8 bytes, e.g. 16 bytes of 0x42 for AES-128.
        const Bytes key(g.keyBits / 8, 0x42), iv(12, 0x24);
        unsigned char out[16], tag[16];
        uint64_t outLen = 5, tagLen = 0;
        // A one-byte object, so the empty input has a non-null address.
        const unsigned char empty = 0;
        // Zero bytes: no output, a 16-byte tag.
        ASSERT_EQ(COMMUTIL_OK, g.encrypt(key.data(), iv.data(), 12, &empty, 0, nullptr, 0, out, &outLen, tag, &tagLen));
        EXPECT_EQ(0u, outLen);
        EXPECT_EQ(16u, tagLen);
        // An IV of length 0 is refused by libcrypto.
        outLen = 5;
        EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
                  g.encrypt(key.data(), iv.data(), 0, &empty, 0, nullptr, 0, out, &outLen, tag, &tagLen));
        EXPECT_EQ(0u, outLen);
        // A wrong tag.
        const Bytes pt(10, 0x77);
        ASSERT_EQ(COMMUTIL_OK, g.encrypt(key.data(), iv.data(), 12, pt.data(), 10, nullptr, 0, out, &outLen, tag, &tagLen));
        // Flipping the lowest bit of the last tag byte must be enough to fail.
        tag[15] ^= 1;
        unsigned char back[16];
        uint64_t backLen = 77;
        // backLen starts at 77 so the reset to 0 on failure is visible.
        EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, g.decrypt(key.data(), iv.data(), 12, out, 10, nullptr, 0, tag, back, &backLen));
        EXPECT_EQ(0u, backLen);
    }
}

// ---- SM4-GCM ------------------------------------------------------------------

struct Sm4GcmVector {
    // The RFC 8998 vector as bytes. It is all empty when the file holds no record with a Tag.
    Bytes key, iv, aad, plain, cipher, tag;
};

// The first record with a Tag is taken. An empty result makes the caller's key check fail.
Sm4GcmVector rfc8998() {
    for (const auto &r : bvtest::readVectorFile(std::string(BV_SHARED_VECTORS_DIR) + "/sm4-gcm.txt"))
        if (r.has("Tag"))
            return {r.bytes("Key"), r.bytes("IV"), r.bytes("AAD"), r.bytes("Plaintext"), r.bytes("Ciphertext"),
                    r.bytes("Tag")};
    return {};
}

// Checks the flat SM4-GCM pair against the vector: lengths, ciphertext and tag on encryption, then
// the plaintext on decryption.
TEST(Sm4Gcm, Rfc8998) {
    const Sm4GcmVector v = rfc8998();
    ASSERT_FALSE(v.key.empty());
    Bytes out(v.plain.size());
    unsigned char tag[16];
    uint64_t outLen = 99, tagLen = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_gcm_encrypt(v.key.data(), v.iv.data(), v.iv.size(), v.plain.data(),
                                                    v.plain.size(), v.aad.data(), v.aad.size(), out.data(), &outLen,
                                                    tag, &tagLen));
    EXPECT_EQ(v.plain.size(), outLen);
    EXPECT_EQ(16u, tagLen);
    EXPECT_EQ(toHex(v.cipher), toHex(out));
    EXPECT_EQ(toHex(v.tag), toHex(tag, 16));

    Bytes back(v.cipher.size());
    uint64_t backLen = 99;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_gcm_decrypt(v.key.data(), v.iv.data(), v.iv.size(), v.cipher.data(),
                                                    v.cipher.size(), v.aad.data(), v.aad.size(), v.tag.data(),
                                                    back.data(), &backLen));
    EXPECT_EQ(v.plain.size(), backLen);
    EXPECT_EQ(v.plain, back);

    // In place, both ways.
    Bytes buf = v.plain;
    // Input and output are the same buffer. The tag from this call is fed to the in-place
    // decryption below.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_gcm_encrypt(v.key.data(), v.iv.data(), v.iv.size(), buf.data(), buf.size(),
                                                    v.aad.data(), v.aad.size(), buf.data(), &outLen, tag, &tagLen));
    EXPECT_EQ(v.cipher, buf);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_gcm_decrypt(v.key.data(), v.iv.data(), v.iv.size(), buf.data(), buf.size(),
                                                    v.aad.data(), v.aad.size(), tag, buf.data(), &backLen));
    EXPECT_EQ(v.plain, buf);
}

// CIPH_K of one block, through the block-cipher family.
Bytes sm4Block(const Bytes &key, const Bytes &block) {
    // Uses EXPECT rather than ASSERT because GoogleTest's ASSERT macros compile only in functions
    // that return void.
    Bytes out(16);
    uint64_t len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm4_ecb(key.data(), block.data(), 16, out.data(), &len, 0, 1));
    return out;
}

TEST(Sm4Gcm, CounterBlocksFromA96BitIv) {
    // With a 12-byte IV, J0 is IV || 00 00 00 01 and the first data block uses inc32(J0) = IV ||
    // 00 00 00 02. Encrypting zeros exposes the keystream directly, since each output byte is 0
    // XOR the keystream.
    const Bytes key(16, 0x3C), iv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The first keystream block is CIPH_K(IV || 00 00 00 02): encrypt zeros.
    const Bytes zeros(32, 0);
    Bytes out(32);
    unsigned char tag[16];
    uint64_t outLen = 0, tagLen = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_gcm_encrypt(key.data(), iv.data(), 12, zeros.data(), 32, nullptr, 0,
                                                    out.data(), &outLen, tag, &tagLen));
    Bytes counter(16, 0);
    std::copy(iv.begin(), iv.end(), counter.begin());
    counter[15] = 2;
    EXPECT_EQ(toHex(sm4Block(key, counter)), toHex(out.data(), 16));
    counter[15] = 3;
    EXPECT_EQ(toHex(sm4Block(key, counter)), toHex(out.data() + 16, 16));

    // Empty input and no AAD: the tag is CIPH_K(J0) itself.
    const unsigned char none = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_gcm_encrypt(key.data(), iv.data(), 12, &none, 0, nullptr, 0, out.data(),
                                                    &outLen, tag, &tagLen));
    EXPECT_EQ(0u, outLen);
    counter[15] = 1;
    EXPECT_EQ(toHex(sm4Block(key, counter)), toHex(tag, 16));
}

TEST(Sm4Gcm, OtherIvLengths) {
    const Bytes key(16, 0x5D), plain(40, 0x11), aad(7, 0x22);
    // Covers short, long and non-multiple-of-16 IVs, which all take the GHASH derivation of J0.
    // Length 0 still gets a one-byte buffer so the IV pointer is not null.
    for (size_t ivLen : {0u, 1u, 8u, 16u, 13u, 64u}) {
        const Bytes iv(ivLen == 0 ? 1 : ivLen, 0x9A);
        Bytes out(40), back(40);
        unsigned char tag[16];
        uint64_t outLen = 0, tagLen = 0, backLen = 0;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_gcm_encrypt(key.data(), iv.data(), ivLen, plain.data(), 40, aad.data(),
                                                        7, out.data(), &outLen, tag, &tagLen))
            << ivLen;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_gcm_decrypt(key.data(), iv.data(), ivLen, out.data(), 40, aad.data(), 7,
                                                        tag, back.data(), &backLen))
            << ivLen;
        EXPECT_EQ(plain, back) << ivLen;
        if (ivLen == 0) {
            // J0 is sixteen zero bytes: the tag of an empty message is CIPH_K(0).
            const unsigned char none = 0;
            ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_gcm_encrypt(key.data(), iv.data(), 0, &none, 0, nullptr, 0,
                                                            out.data(), &outLen, tag, &tagLen));
            EXPECT_EQ(toHex(sm4Block(key, Bytes(16, 0))), toHex(tag, 16));
        }
    }
}

// gcmInc32 adds one to the last four bytes as a big-endian number modulo 2^32. The carry moves
// 0xff to 0x100, while ffffffff wraps to zero and leaves the first twelve bytes unchanged.
TEST(Sm4Gcm, CounterWrapsWithinFourBytes) {
    struct Row {
        const char *in;
        const char *out;
    } rows[] = {
        {"000102030405060708090a0b00000001", "000102030405060708090a0b00000002"},
        {"000102030405060708090a0b000000ff", "000102030405060708090a0b00000100"},
        {"000102030405060708090a0bffffffff", "000102030405060708090a0b00000000"},
        {"ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffff00000000"},
    };
    for (const auto &row : rows) {
        Bytes block = bvtest::fromHex(row.in);
        commutil::gcmInc32(block.data());
        EXPECT_EQ(row.out, toHex(block)) << row.in;
    }
}

TEST(Sm4Gcm, AnyChangedBitFailsWithoutOutput) {
    // Each flip must make decryption fail, reset outLen and leave the 0xA5 buffer untouched.
    // Indexes 63 and 19 assume the vector has at least 64 ciphertext bytes and 20 AAD bytes.
    const Sm4GcmVector v = rfc8998();
    struct Flip {
        const char *what;
        size_t which;  // 0 ciphertext, 1 AAD, 2 tag
        size_t index;
    } flips[] = {{"ciphertext first", 0, 0}, {"ciphertext last", 0, 63}, {"aad", 1, 19}, {"tag", 2, 0}, {"tag last bit", 2, 15}};
    for (const auto &f : flips) {
        Bytes c = v.cipher, a = v.aad, t = v.tag;
        Bytes &target = f.which == 0 ? c : f.which == 1 ? a : t;
        // The high bit is flipped, except in the "tag last bit" row, which flips the lowest bit of
        // byte 15.
        target[f.index] ^= f.which == 2 && f.index == 15 ? 0x01 : 0x80;
        Bytes out(c.size(), 0xA5);
        uint64_t outLen = 99;
        EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, CommUtil_sm4_gcm_decrypt(v.key.data(), v.iv.data(), v.iv.size(), c.data(),
                                                                       c.size(), a.data(), a.size(), t.data(),
                                                                       out.data(), &outLen))
            << f.what;
        EXPECT_EQ(0u, outLen) << f.what;
        EXPECT_EQ(Bytes(c.size(), 0xA5), out) << f.what;
    }
}

// ---- arguments of the GCM family ---------------------------------------------------

TEST(Gcm, Arguments) {
    // One GCM function pair with the key length it needs; the SM4 pair shares the AES signatures.
    struct Member {
        const char *name;
        size_t keyLen;
        GcmEncryptFn encrypt;
        GcmDecryptFn decrypt;
    } members[] = {
        {"aes128", 16, CommUtil_aes128_gcm_encrypt, CommUtil_aes128_gcm_decrypt},
        {"aes256", 32, CommUtil_aes256_gcm_encrypt, CommUtil_aes256_gcm_decrypt},
        {"sm4", 16, CommUtil_sm4_gcm_encrypt, CommUtil_sm4_gcm_decrypt},
    };
    const Bytes iv(12, 1), in(8, 2), aad(4, 3), tagIn(16, 4);
    for (const auto &m : members) {
        const Bytes key(m.keyLen, 5);
        unsigned char out[16], tag[16];
        uint64_t outLen = 0, tagLen = 0;
        // Each encryption argument in turn left out.
        for (int missing = 0; missing < 7; ++missing) {
            outLen = 42;
            const uint32_t rv = m.encrypt(missing == 0 ? nullptr : key.data(), missing == 1 ? nullptr : iv.data(), 12,
                                          missing == 2 ? nullptr : in.data(), 8,
                                          missing == 3 ? nullptr : aad.data(), 4, missing == 4 ? nullptr : out,
                                          missing == 5 ? nullptr : &outLen, missing == 6 ? nullptr : tag, &tagLen);
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, rv) << m.name << " encrypt, argument " << missing;
        }
        outLen = 42;
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, m.encrypt(key.data(), iv.data(), 12, in.data(), 8, nullptr, 0, out, &outLen, tag, nullptr))
            << m.name;
        // For decryption the order is key, IV, input, AAD, tag, output. outLen is tested
        // separately below.
        for (int missing = 0; missing < 6; ++missing) {
            outLen = 42;
            const uint32_t rv = m.decrypt(missing == 0 ? nullptr : key.data(), missing == 1 ? nullptr : iv.data(), 12,
                                          missing == 2 ? nullptr : in.data(), 8,
                                          missing == 3 ? nullptr : aad.data(), 4,
                                          missing == 4 ? nullptr : tagIn.data(), missing == 5 ? nullptr : out,
                                          &outLen);
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, rv) << m.name << " decrypt, argument " << missing;
        }
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
                  m.decrypt(key.data(), iv.data(), 12, in.data(), 8, aad.data(), 4, tagIn.data(), out, nullptr));
        // A null AAD of length 0 is no AAD.
        ASSERT_EQ(COMMUTIL_OK, m.encrypt(key.data(), iv.data(), 12, in.data(), 8, nullptr, 0, out, &outLen, tag, &tagLen));
        uint64_t backLen = 0;
        unsigned char back[8];
        EXPECT_EQ(COMMUTIL_OK, m.decrypt(key.data(), iv.data(), 12, out, 8, nullptr, 0, tag, back, &backLen)) << m.name;
        EXPECT_EQ(in, Bytes(back, back + 8));
    }
}

// ---- AES-CCM -------------------------------------------------------------------------

TEST(Ccm, NistEncryptionVectors) {
    // These values appear once and apply to the records after them, so they are carried into every
    // record.
    const std::vector<std::string> sticky = {"Key", "Nonce", "Plen", "Nlen", "Tlen", "Alen"};
    size_t checked = 0;
    for (const char *file : {"VADT128.rsp", "VNT128.rsp", "VPT128.rsp", "VTT128.rsp"}) {
        for (const auto &r : bvtest::readVectorFile(bvtest::vectorPath(std::string("ciphers/AES/CCM/") + file), sticky)) {
            // Records without Count only set carried values, and records without CT have no answer
            // to check.
            if (!r.has("Count") || !r.has("CT")) continue;
            const size_t plen = static_cast<size_t>(r.number("Plen")), alen = static_cast<size_t>(r.number("Alen"));
            const uint64_t tlen = static_cast<uint64_t>(r.number("Tlen"));
            Bytes payload = r.bytes("Payload"), adata = r.bytes("Adata");
            // A record with Plen 0 can still carry payload text, and the resize trims it to the
            // declared length. The same holds for Adata and Alen.
            payload.resize(plen);
            adata.resize(alen);
            const Bytes key = r.bytes("Key"), nonce = r.bytes("Nonce"), ct = r.bytes("CT");
            Bytes out(plen + 1, 0xA5);
            unsigned char tag[16];
            // outLen goes in as the output capacity. tagLen goes in as the requested tag length,
            // which the call keeps.
            uint64_t outLen = out.size(), tagLen = tlen;
            ASSERT_EQ(COMMUTIL_OK, CommUtil_aes128_ccm_encrypt(key.data(), nonce.data(), nonce.size(), nonNull(payload),
                                                               plen, ptr(adata), alen, out.data(), &outLen, tag, &tagLen))
                << file << " " << r.where();
            ASSERT_EQ(plen, outLen);
            EXPECT_EQ(tlen, tagLen);
            // The CCM files give CT as ciphertext followed by the tag, so both outputs are joined
            // before comparing.
            Bytes joined(out.begin(), out.begin() + plen);
            joined.insert(joined.end(), tag, tag + tlen);
            EXPECT_EQ(toHex(ct), toHex(joined)) << file << " " << r.where();
            ++checked;
        }
    }
    EXPECT_GT(checked, 100u);
}

TEST(Ccm, NistDecryptionVectors) {
    size_t pass = 0, fail = 0;
    for (const auto &r : bvtest::readVectorFile(bvtest::vectorPath("ciphers/AES/CCM/DVPT128.rsp"), {"Key"})) {
        if (!r.has("Result")) continue;
        const size_t plen = static_cast<size_t>(r.number("Plen")), alen = static_cast<size_t>(r.number("Alen"));
        const size_t tlen = static_cast<size_t>(r.number("Tlen"));
        Bytes adata = r.bytes("Adata");
        adata.resize(alen);
        const Bytes key = r.bytes("Key"), nonce = r.bytes("Nonce"), ct = r.bytes("CT");
        // The first Plen bytes of CT are ciphertext and the rest is the tag, whose length must
        // equal Tlen.
        const Bytes cipher(ct.begin(), ct.begin() + plen), tag(ct.begin() + plen, ct.end());
        ASSERT_EQ(tlen, tag.size());
        Bytes out(plen + 1, 0xA5);
        uint64_t outLen = out.size();
        const uint32_t rv = CommUtil_aes128_ccm_decrypt(key.data(), nonce.data(), nonce.size(), nonNull(cipher), plen,
                                                        ptr(adata), alen, tag.data(), tlen, out.data(), &outLen);
        // Result is compared as the exact text "Pass". Every other value is treated as a refused
        // tag.
        if (r.text("Result") == "Pass") {
            ASSERT_EQ(COMMUTIL_OK, rv) << r.where();
            Bytes payload = r.bytes("Payload");
            payload.resize(plen);
            EXPECT_EQ(toHex(payload), toHex(out.data(), outLen)) << r.where();
            ++pass;
        } else {
            // CCM reports a refused tag as COMMUTIL_CRYPTO_FAIL, unlike GCM's final-step code, and
            // zeroes the plaintext it wrote.
            EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, rv) << r.where();
            EXPECT_EQ(0u, outLen) << r.where();
            if (plen) {
                EXPECT_EQ(Bytes(plen, 0), Bytes(out.begin(), out.begin() + plen)) << "wiped " << r.where();
            }
            ++fail;
        }
    }
    EXPECT_GT(pass, 50u);
    EXPECT_GT(fail, 50u);
}

TEST(Ccm, Arguments) {
    const Bytes key(16, 1), nonce(13, 2), in(20, 3), aad(5, 4);
    unsigned char out[32], tag[16];
    // capacity is the outLen passed in. Nonces of 6 and 14 bytes, tags of 3, 5 and 18 bytes, and a
    // capacity of 19 for a 20-byte input must be refused. Nonce 7 with tag 4 and nonce 13 with tag
    // 16 must work.
    struct Row {
        const char *what;
        uint64_t nonceLen;
        uint64_t capacity;
        uint64_t tagLen;
        uint32_t rv;
    } rows[] = {
        {"nonce 6", 6, 32, 16, COMMUTIL_ARGUMENTBAD},   {"nonce 14", 14, 32, 16, COMMUTIL_ARGUMENTBAD},
        {"tag 3", 13, 32, 3, COMMUTIL_ARGUMENTBAD},     {"tag 5", 13, 32, 5, COMMUTIL_ARGUMENTBAD},
        {"tag 18", 13, 32, 18, COMMUTIL_ARGUMENTBAD},   {"capacity 19", 13, 19, 16, COMMUTIL_ARGUMENTBAD},
        {"nonce 7, tag 4", 7, 20, 4, COMMUTIL_OK},      {"nonce 13, tag 16", 13, 20, 16, COMMUTIL_OK},
    };
    for (const auto &row : rows) {
        uint64_t outLen = row.capacity, tagLen = row.tagLen;
        EXPECT_EQ(row.rv, CommUtil_aes128_ccm_encrypt(key.data(), nonce.data(), row.nonceLen, in.data(), 20, aad.data(),
                                                      5, out, &outLen, tag, &tagLen))
            << "encrypt " << row.what;
        // The requested tag length comes back unchanged whether the call succeeds or not.
        EXPECT_EQ(row.tagLen, tagLen) << row.what;
        if (row.rv == COMMUTIL_OK) {
            EXPECT_EQ(20u, outLen);
            unsigned char back[20];
            uint64_t backLen = 20;
            ASSERT_EQ(COMMUTIL_OK, CommUtil_aes128_ccm_decrypt(key.data(), nonce.data(), row.nonceLen, out, 20,
                                                               aad.data(), 5, tag, row.tagLen, back, &backLen));
            EXPECT_EQ(in, Bytes(back, back + 20));
            // The tag is altered after the round trip, so a one-bit change must be refused and
            // zero the length.
            tag[0] ^= 1;
            backLen = 20;
            EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_aes128_ccm_decrypt(key.data(), nonce.data(), row.nonceLen, out, 20,
                                                                        aad.data(), 5, tag, row.tagLen, back, &backLen));
            EXPECT_EQ(0u, backLen);
        } else {
            // A refused argument leaves outLen at the capacity given. Decryption must refuse the
            // same row.
            EXPECT_EQ(row.capacity, outLen) << row.what;
            uint64_t backLen = row.capacity;
            unsigned char back[32];
            EXPECT_EQ(row.rv, CommUtil_aes128_ccm_decrypt(key.data(), nonce.data(), row.nonceLen, in.data(), 20,
                                                          aad.data(), 5, tag, row.tagLen, back, &backLen))
                << "decrypt " << row.what;
        }
    }
    // A null AAD with length 5, a null key, a null tagLen, and a null tag in decryption are each
    // refused.
    uint64_t outLen = 32, tagLen = 16;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_aes128_ccm_encrypt(key.data(), nonce.data(), 13, in.data(), 20, nullptr, 5,
                                                                out, &outLen, tag, &tagLen));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_aes128_ccm_encrypt(nullptr, nonce.data(), 13, in.data(), 20, nullptr, 0,
                                                                out, &outLen, tag, &tagLen));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_aes128_ccm_encrypt(key.data(), nonce.data(), 13, in.data(), 20, nullptr, 0,
                                                                out, &outLen, tag, nullptr));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_aes128_ccm_decrypt(key.data(), nonce.data(), 13, in.data(), 20, nullptr, 0,
                                                                nullptr, 16, out, &outLen));
}

}  // namespace
