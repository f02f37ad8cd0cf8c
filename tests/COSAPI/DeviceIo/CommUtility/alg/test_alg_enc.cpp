/*
 * Tests the CommUtil symmetric cipher wrappers (AES, triple DES, single DES and SM4 in ECB, CBC,
 * OFB and CFB modes) and the DES MAC. A table of Member entries adapts every cipher to one Call
 * signature, so most tests loop over all sixteen ciphers and branch on Kind or Iv. Known-answer
 * tests pair vector files with members through katFiles and build keys with recordKey. Other tests
 * check argument rejection before any write, null IV handling, PKCS#7 padding, final-step
 * failures, stream lengths, in-place buffers, where the legacy provider is loaded, the MAC against
 * a reference construction, and concurrent calls. setLegacyModuleFolder and LogCapture are
 * process-wide, so the legacy-provider test resets the folder before it ends.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "VectorFile.h"
#include "support/LogCapture.h"

namespace {

using bvtest::Bytes;
using bvtest::fromHex;
using bvtest::toHex;

// Kind decides which tests apply: Stream members skip the padding tests, and Ecb members are given
// a null IV in the known-answer test.
enum class Kind { Ecb, Cbc, Stream };
// Iv says how a member must treat a null IV pointer in NullIvRules. Required rejects it with
// COMMUTIL_ARGUMENTBAD. None ignores the IV. ZeroIfNull must give the same bytes as an explicit
// eight-byte zero IV.
enum class Iv { None, Required, ZeroIfNull };

using Call = uint32_t (*)(const unsigned char *key, const unsigned char *iv, const unsigned char *in, uint64_t inLen,
                          unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc);

// Every cipher of the family behind one calling shape.
struct Member {
    // Set by #fn in the macros below, so it is the exact function name that member() searches for.
    const char *name;
    Kind kind;
    size_t keyLen;
    // Block size in bytes, used to size buffers and predict padded lengths; stream members record
    // 16.
    size_t block;
    Iv iv;
    Call call;
};

// ECB functions take no IV parameter, so a captureless lambda drops the iv argument. Being
// captureless, it converts to the plain Call pointer stored in Member.
#define ECB_MEMBER(fn, key, block)                                                                                \
    Member {                                                                                                      \
        #fn, Kind::Ecb, key, block, Iv::None,                                                                     \
            [](const unsigned char *k, const unsigned char *, const unsigned char *in, uint64_t n, unsigned char *o, \
               uint64_t *ol, int32_t p, int32_t e) { return fn(k, in, n, o, ol, p, e); }                          \
    }
// CBC functions already have the Call signature, so they are stored directly.
#define CBC_MEMBER(fn, key, block, iv) Member{#fn, Kind::Cbc, key, block, iv, fn}
// Stream functions take no padding flag, so the lambda drops pad; all stream members have a
// 16-byte block and require an IV.
#define STREAM_MEMBER(fn, key)                                                                                    \
    Member {                                                                                                      \
        #fn, Kind::Stream, key, 16, Iv::Required,                                                                 \
            [](const unsigned char *k, const unsigned char *iv, const unsigned char *in, uint64_t n,              \
               unsigned char *o, uint64_t *ol, int32_t, int32_t e) { return fn(k, iv, in, n, o, ol, e); }         \
    }

// Built once on first use as a function-local static and shared by every test; the entry order is
// the order in which tests visit members.
const std::vector<Member> &members() {
    static const std::vector<Member> all = {
        ECB_MEMBER(CommUtil_aes256_ecb, 32, 16),
        CBC_MEMBER(CommUtil_aes256_cbc, 32, 16, Iv::Required),
        STREAM_MEMBER(CommUtil_aes256_ofb, 32),
        STREAM_MEMBER(CommUtil_aes256_cfb, 32),
        ECB_MEMBER(CommUtil_aes128_ecb, 16, 16),
        CBC_MEMBER(CommUtil_aes128_cbc, 16, 16, Iv::Required),
        STREAM_MEMBER(CommUtil_aes128_ofb, 16),
        STREAM_MEMBER(CommUtil_aes128_cfb, 16),
        ECB_MEMBER(CommUtil_3des_ede3_ecb, 24, 8),
        CBC_MEMBER(CommUtil_3des_ede3_cbc, 24, 8, Iv::ZeroIfNull),
        ECB_MEMBER(CommUtil_des_ecb, 8, 8),
        CBC_MEMBER(CommUtil_des_cbc, 8, 8, Iv::ZeroIfNull),
        ECB_MEMBER(CommUtil_sm4_ecb, 16, 16),
        CBC_MEMBER(CommUtil_sm4_cbc, 16, 16, Iv::Required),
        STREAM_MEMBER(CommUtil_sm4_ofb, 16),
        STREAM_MEMBER(CommUtil_sm4_cfb, 16),
    };
    return all;
}

// Linear search by exact name. An unknown name throws std::runtime_error, so a katFiles entry with
// a mistyped member fails the test instead of being skipped.
const Member &member(const std::string &name) {
    for (const auto &m : members())
        if (name == m.name) return m;
    throw std::runtime_error("no member " + name);
}

// Deterministic filler: byte i is seed*31 + i*7 + 3, truncated to 8 bits. For example, seed 1
// gives 34, 41, 48, and so on. Different seeds give distinct keys, IVs and inputs that repeat on
// every run.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 3);
    return b;
}

// ---- known answers --------------------------------------------------------

enum class KeyStyle {
    Key,        // KEY
    Des3Keys,   // KEY1 KEY2 KEY3, or KEYs used three times
    DesSingle,  // KEYs once
};

// Links one vector file, given as a path relative to the vector root that vectorPath resolves, to
// the member it tests and to the way its key fields are combined.
struct KatFile {
    const char *member;
    std::string path;
    KeyStyle keys;
};

// Returns 70 entries in total. Four AES modes times five sets times two key sizes give 40. The
// five DES sets, each used for four members, give 20. The three MMT sets, each used for two
// members, give 6. SM4 adds 4. CFB files join dir "CFB" with prefix "CFB128", which gives for
// example ciphers/AES/CFB/CFB128GFSbox128.rsp.
std::vector<KatFile> katFiles() {
    std::vector<KatFile> files;
    const char *aesSets[] = {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"};
    struct AesMode {
        const char *dir;
        const char *prefix;
        const char *m128;
        const char *m256;
    } aesModes[] = {
        {"ECB", "ECB", "CommUtil_aes128_ecb", "CommUtil_aes256_ecb"},
        {"CBC", "CBC", "CommUtil_aes128_cbc", "CommUtil_aes256_cbc"},
        {"OFB", "OFB", "CommUtil_aes128_ofb", "CommUtil_aes256_ofb"},
        {"CFB", "CFB128", "CommUtil_aes128_cfb", "CommUtil_aes256_cfb"},
    };
    // Captures files by reference, so every call appends to the vector that is returned.
    auto add = [&](const char *m, std::string path, KeyStyle k) { files.push_back({m, std::move(path), k}); };
    for (const auto &mode : aesModes) {
        for (const char *set : aesSets) {
            add(mode.m128, std::string("ciphers/AES/") + mode.dir + "/" + mode.prefix + set + "128.rsp", KeyStyle::Key);
            add(mode.m256, std::string("ciphers/AES/") + mode.dir + "/" + mode.prefix + set + "256.rsp", KeyStyle::Key);
        }
    }
    // Each of these files is read twice, once for a triple-DES member with a 24-byte key and once
    // for a single-DES member with the 8-byte KEYs.
    const char *desSets[] = {"invperm", "permop", "subtab", "varkey", "vartext"};
    for (const char *set : desSets) {
        add("CommUtil_3des_ede3_ecb", std::string("ciphers/3DES/ECB/TECB") + set + ".rsp", KeyStyle::Des3Keys);
        add("CommUtil_3des_ede3_cbc", std::string("ciphers/3DES/CBC/TCBC") + set + ".rsp", KeyStyle::Des3Keys);
        // These sets use one key for all three stages: plain DES.
        add("CommUtil_des_ecb", std::string("ciphers/3DES/ECB/TECB") + set + ".rsp", KeyStyle::DesSingle);
        add("CommUtil_des_cbc", std::string("ciphers/3DES/CBC/TCBC") + set + ".rsp", KeyStyle::DesSingle);
    }
    // The MMT sets are listed only for the triple-key members.
    for (const char *set : {"MMT1", "MMT2", "MMT3"}) {
        add("CommUtil_3des_ede3_ecb", std::string("ciphers/3DES/ECB/TECB") + set + ".rsp", KeyStyle::Des3Keys);
        add("CommUtil_3des_ede3_cbc", std::string("ciphers/3DES/CBC/TCBC") + set + ".rsp", KeyStyle::Des3Keys);
    }
    add("CommUtil_sm4_ecb", "ciphers/SM4/draft-ribose-cfrg-sm4-10-ecb.txt", KeyStyle::Key);
    add("CommUtil_sm4_cbc", "ciphers/SM4/draft-ribose-cfrg-sm4-10-cbc.txt", KeyStyle::Key);
    add("CommUtil_sm4_ofb", "ciphers/SM4/draft-ribose-cfrg-sm4-10-ofb.txt", KeyStyle::Key);
    add("CommUtil_sm4_cfb", "ciphers/SM4/draft-ribose-cfrg-sm4-10-cfb.txt", KeyStyle::Key);
    return files;
}

// Assembles the key bytes for one record. Key reads KEY. DesSingle reads KEYs once, which gives 8
// bytes. Des3Keys repeats KEYs three times (8 bytes become 24) or joins KEY1, KEY2 and KEY3 in
// that order. The caller then asserts that the length equals keyLen.
Bytes recordKey(const bvtest::VectorRecord &r, KeyStyle style) {
    switch (style) {
    case KeyStyle::Key:
        return r.bytes("KEY");
    case KeyStyle::DesSingle:
        return r.bytes("KEYs");
    case KeyStyle::Des3Keys:
        if (r.has("KEYs")) {
            Bytes k = r.bytes("KEYs");
            Bytes all = k;
            all.insert(all.end(), k.begin(), k.end());
            all.insert(all.end(), k.begin(), k.end());
            return all;
        }
        {
            Bytes all = r.bytes("KEY1");
            Bytes k2 = r.bytes("KEY2"), k3 = r.bytes("KEY3");
            all.insert(all.end(), k2.begin(), k2.end());
            all.insert(all.end(), k3.begin(), k3.end());
            return all;
        }
    }
    // Reached only for a value outside the enum; the empty key then fails the keyLen assertion.
    return {};
}

// For every record that has both texts, encrypts the plaintext and decrypts the ciphertext with
// padding off in both directions, so output lengths must equal the vector lengths exactly. A file
// that yields no such record fails through the checked count.
TEST(BlockCiphers, KnownAnswersBothDirections) {
    for (const auto &file : katFiles()) {
        const Member &m = member(file.member);
        const auto records = bvtest::readVectorFile(bvtest::vectorPath(file.path));
        size_t checked = 0;
        for (const auto &r : records) {
            if (!r.has("PLAINTEXT") || !r.has("CIPHERTEXT")) continue;
            const Bytes key = recordKey(r, file.keys);
            ASSERT_EQ(m.keyLen, key.size()) << r.where();
            const Bytes iv = r.bytes("IV");
            const Bytes plain = r.bytes("PLAINTEXT");
            const Bytes cipher = r.bytes("CIPHERTEXT");
            // ECB members get a null IV, which ECB_MEMBER would discard anyway.
            const unsigned char *ivp = m.kind == Kind::Ecb ? nullptr : iv.data();

            // 32 spare bytes keep a longer-than-expected write inside the buffer, where the length
            // assertion catches it.
            Bytes out(plain.size() + 32, 0);
            uint64_t outLen = 0;
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), ivp, plain.data(), plain.size(), out.data(), &outLen, 0, 1))
                << m.name << " " << r.where();
            ASSERT_EQ(cipher.size(), outLen) << r.where();
            EXPECT_EQ(toHex(cipher), toHex(out.data(), outLen)) << m.name << " " << r.where();

            // Reset so that the decryption must set outLen itself.
            outLen = 0;
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), ivp, cipher.data(), cipher.size(), out.data(), &outLen, 0, 0))
                << m.name << " " << r.where();
            ASSERT_EQ(plain.size(), outLen) << r.where();
            EXPECT_EQ(toHex(plain), toHex(out.data(), outLen)) << m.name << " " << r.where();
            ++checked;
        }
        EXPECT_GT(checked, 0u) << "no vectors read from " << file.path;
    }
}

// ---- arguments ------------------------------------------------------------

TEST(BlockCiphers, ArgumentsAreCheckedBeforeAnythingIsWritten) {
    // For every member, five invalid calls are made with each padding flag. Each must return
    // COMMUTIL_ARGUMENTBAD and leave outLen at 777 and out filled with 0xA5, which shows the
    // checks run before any output is written. A zero inLen counts as invalid.
    for (const auto &m : members()) {
        const Bytes key = pattern(m.keyLen, 1);
        // A 16-byte IV serves every member; members with 8-byte blocks read only part of it.
        const Bytes iv = pattern(16, 2);
        const Bytes in = pattern(32, 3);
        const unsigned char *ivp = iv.data();
        struct Case {
            const char *what;
            const unsigned char *key;
            const unsigned char *in;
            uint64_t inLen;
            bool nullOut;
            bool nullOutLen;
        } cases[] = {
            {"inLen 0", key.data(), in.data(), 0, false, false},
            {"null key", nullptr, in.data(), 32, false, false},
            {"null in", key.data(), nullptr, 32, false, false},
            {"null out", key.data(), in.data(), 32, true, false},
            {"null outLen", key.data(), in.data(), 32, false, true},
        };
        for (const auto &c : cases) {
            for (int32_t pad : {0, 1}) {
                // Fresh sentinels for each call, so a write by one case cannot hide a write by
                // another.
                Bytes out(64, 0xA5);
                uint64_t outLen = 777;
                EXPECT_EQ(COMMUTIL_ARGUMENTBAD, m.call(c.key, ivp, c.in, c.inLen, c.nullOut ? nullptr : out.data(),
                                                       c.nullOutLen ? nullptr : &outLen, pad, 1))
                    << m.name << ": " << c.what;
                EXPECT_EQ(777u, outLen) << m.name << ": " << c.what;
                EXPECT_EQ(Bytes(64, 0xA5), out) << m.name << ": " << c.what;
            }
        }
    }
}

TEST(BlockCiphers, NullIvRules) {
    for (const auto &m : members()) {
        const Bytes key = pattern(m.keyLen, 4);
        // Two whole blocks, so unpadded ECB and CBC calls accept the input.
        const Bytes in = pattern(2 * m.block, 5);
        Bytes out(64, 0xA5);
        uint64_t outLen = 777;
        const uint32_t rv = m.call(key.data(), nullptr, in.data(), in.size(), out.data(), &outLen, 0, 1);
        switch (m.iv) {
        case Iv::Required:
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, rv) << m.name;
            EXPECT_EQ(777u, outLen) << m.name;
            break;
        case Iv::None:
            EXPECT_EQ(COMMUTIL_OK, rv) << m.name;
            break;
        // Only the DES and 3DES CBC members use this rule, and their block is 8 bytes, which is
        // why the explicit zero IV has 8 bytes.
        case Iv::ZeroIfNull: {
            ASSERT_EQ(COMMUTIL_OK, rv) << m.name;
            const Bytes zero(8, 0);
            Bytes withZero(64, 0);
            uint64_t zeroLen = 0;
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), zero.data(), in.data(), in.size(), withZero.data(), &zeroLen, 0, 1));
            ASSERT_EQ(zeroLen, outLen);
            EXPECT_EQ(toHex(withZero.data(), zeroLen), toHex(out.data(), outLen)) << m.name;
            break;
        }
        }
    }
}

// ---- padding and lengths --------------------------------------------------

TEST(BlockCiphers, PaddedLengthsAndRoundTrips) {
    for (const auto &m : members()) {
        if (m.kind == Kind::Stream) continue;
        const Bytes key = pattern(m.keyLen, 6);
        const Bytes iv = pattern(16, 7);
        for (size_t n = 1; n <= 3 * m.block; ++n) {
            const Bytes in = pattern(n, static_cast<unsigned>(n));
            // The padded length is at most n + block, so this buffer always fits it.
            Bytes enc(n + m.block, 0);
            uint64_t encLen = 0;
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), iv.data(), in.data(), n, enc.data(), &encLen, 1, 1)) << m.name;
            ASSERT_EQ((n / m.block + 1) * m.block, encLen) << m.name << " n=" << n;

            // Without padding the decryption shows the PKCS#7 bytes.
            Bytes raw(encLen, 0);
            uint64_t rawLen = 0;
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), iv.data(), enc.data(), encLen, raw.data(), &rawLen, 0, 0));
            ASSERT_EQ(encLen, rawLen);
            const unsigned char padByte = static_cast<unsigned char>(encLen - n);
            for (size_t i = n; i < encLen; ++i) ASSERT_EQ(padByte, raw[i]) << m.name << " n=" << n;

            Bytes dec(encLen, 0);
            uint64_t decLen = 0;
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), iv.data(), enc.data(), encLen, dec.data(), &decLen, 1, 0));
            ASSERT_EQ(n, decLen) << m.name;
            EXPECT_EQ(toHex(in), toHex(dec.data(), decLen)) << m.name;
        }
    }
}

// A single whole 16-byte block encrypts to 32 bytes, and the second decrypted block is sixteen
// bytes of 0x10. Stripping the padding returns the 16 input bytes.
TEST(BlockCiphers, Sm4CbcWholeBlockGetsAFullPaddingBlock) {
    const Bytes key = pattern(16, 8), iv = pattern(16, 9), in = pattern(16, 10);
    Bytes enc(32), raw(32), dec(32);
    uint64_t encLen = 0, rawLen = 0, decLen = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_cbc(key.data(), iv.data(), in.data(), 16, enc.data(), &encLen, 1, 1));
    ASSERT_EQ(32u, encLen);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_cbc(key.data(), iv.data(), enc.data(), 32, raw.data(), &rawLen, 0, 0));
    EXPECT_EQ(Bytes(16, 0x10), Bytes(raw.begin() + 16, raw.end()));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm4_cbc(key.data(), iv.data(), enc.data(), 32, dec.data(), &decLen, 1, 0));
    EXPECT_EQ(16u, decLen);
    EXPECT_EQ(in, Bytes(dec.begin(), dec.begin() + 16));
}

// For ECB and CBC members, an unpadded length that is not a multiple of the block fails in the
// final step in both directions and leaves outLen untouched. It then encrypts two blocks without
// padding whose last byte is 0, block + 1 or 0xFF. Decrypting with padding reads that byte as the
// pad count, which is invalid, so the call must fail in the final step without setting outLen. For
// AES, 17 exceeds the 16-byte block.
TEST(BlockCiphers, FinalStepFailures) {
    for (const auto &m : members()) {
        if (m.kind == Kind::Stream) continue;
        const Bytes key = pattern(m.keyLen, 11);
        const Bytes iv = pattern(16, 12);

        // Unpadded input that is not whole blocks (20 bytes for SM4 and AES, 12 for DES).
        const Bytes ragged = pattern(m.block + 4, 13);
        Bytes out(64);
        uint64_t outLen = 777;
        for (int32_t enc : {1, 0}) {
            EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL,
                      m.call(key.data(), iv.data(), ragged.data(), ragged.size(), out.data(), &outLen, 0, enc))
                << m.name << " enc=" << enc;
            EXPECT_EQ(777u, outLen) << m.name;
        }

        // A padded decryption whose last plaintext byte is 0 or larger than a block.
        for (unsigned char last : {static_cast<unsigned char>(0), static_cast<unsigned char>(m.block + 1),
                                   static_cast<unsigned char>(0xFF)}) {
            Bytes plain = pattern(2 * m.block, 14);
            plain.back() = last;
            Bytes enc(2 * m.block);
            uint64_t encLen = 0;
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), iv.data(), plain.data(), plain.size(), enc.data(), &encLen, 0, 1));
            outLen = 777;
            EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL,
                      m.call(key.data(), iv.data(), enc.data(), encLen, out.data(), &outLen, 1, 0))
                << m.name << " last=" << int(last);
            EXPECT_EQ(777u, outLen);
        }
    }
}

// Encrypts 37 bytes once. For each shorter length n, the output must equal the first n bytes of
// that result, because OFB and CFB with the same key and IV produce the same leading bytes. The
// 0xA5 byte at out[n] shows nothing was written past n. Decryption uses padding flag 0 while
// encryption used 1, so a match also shows the flag is ignored.
TEST(BlockCiphers, StreamModesTakeAnyLength) {
    for (const auto &m : members()) {
        if (m.kind != Kind::Stream) continue;
        const Bytes key = pattern(m.keyLen, 15), iv = pattern(16, 16);
        const Bytes longIn = pattern(37, 17);
        Bytes longOut(37);
        uint64_t longLen = 0;
        ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), iv.data(), longIn.data(), 37, longOut.data(), &longLen, 1, 1));
        ASSERT_EQ(37u, longLen);
        // The lengths cover a single byte, a partial block, exactly one block and one byte past a
        // block.
        for (size_t n : {1u, 5u, 16u, 17u}) {
            Bytes out(n + 16, 0xA5), back(n + 16, 0xA5);
            uint64_t outLen = 0, backLen = 0;
            // The padding flag means nothing here: any value gives the same bytes.
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), iv.data(), longIn.data(), n, out.data(), &outLen, 1, 1));
            ASSERT_EQ(n, outLen) << m.name;
            EXPECT_EQ(toHex(longOut.data(), n), toHex(out.data(), n)) << m.name << " n=" << n;
            EXPECT_EQ(0xA5, out[n]) << m.name << ": wrote past the input length";
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), iv.data(), out.data(), n, back.data(), &backLen, 0, 0));
            ASSERT_EQ(n, backLen);
            EXPECT_EQ(toHex(longIn.data(), n), toHex(back.data(), n)) << m.name;
        }
    }
}

// Encrypts four blocks into a separate buffer and then in place, with padding off and on, and
// requires identical output. The in-place buffer is enlarged by one block to hold the padding
// block. Then decrypts in place and expects the input back.
TEST(BlockCiphers, InPlaceMatchesSeparateBuffers) {
    for (const auto &m : members()) {
        const Bytes key = pattern(m.keyLen, 18), iv = pattern(16, 19);
        const size_t n = 4 * m.block;
        const Bytes in = pattern(n, 20);
        for (int32_t pad : {0, 1}) {
            Bytes separate(n + m.block);
            uint64_t sepLen = 0;
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), iv.data(), in.data(), n, separate.data(), &sepLen, pad, 1));
            Bytes buf = in;
            buf.resize(n + m.block);
            uint64_t bufLen = 0;
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), iv.data(), buf.data(), n, buf.data(), &bufLen, pad, 1)) << m.name;
            ASSERT_EQ(sepLen, bufLen);
            EXPECT_EQ(toHex(separate.data(), sepLen), toHex(buf.data(), bufLen)) << m.name;
            // bufLen is passed by value as the input length before the call writes the new length
            // through the same variable, so the input length is not affected.
            ASSERT_EQ(COMMUTIL_OK, m.call(key.data(), iv.data(), buf.data(), bufLen, buf.data(), &bufLen, pad, 0));
            EXPECT_EQ(toHex(in), toHex(buf.data(), bufLen)) << m.name;
        }
    }
}

// ---- single DES stays out of the process's default context -----------------

TEST(BlockCiphers, SingleDesLeavesTheDefaultContextAlone) {
    // Runs single-DES ECB, single-DES CBC with a null IV, and the MAC. The legacy provider must
    // then still be unavailable in the default library context, and fetching DES-ECB there must
    // fail. The wrappers therefore must not load the provider into that context.
    const Bytes key = pattern(8, 21), in = pattern(16, 22);
    Bytes out(24);
    uint64_t outLen = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_des_ecb(key.data(), in.data(), 16, out.data(), &outLen, 1, 1));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_des_cbc(key.data(), nullptr, in.data(), 16, out.data(), &outLen, 1, 1));
    const Bytes macKey = pattern(24, 23), iv(8, 0);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_2des_mac8(macKey.data(), iv.data(), in.data(), 16, out.data(), &outLen));

    EXPECT_EQ(0, OSSL_PROVIDER_available(nullptr, "legacy"));
    EVP_CIPHER *des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    EXPECT_EQ(nullptr, des);
    // EVP_CIPHER_free accepts nullptr, so this is harmless when the fetch failed as expected.
    EVP_CIPHER_free(des);
}

// Without the legacy provider every single-DES call fails with the init code
// and one line says why; the other ciphers do not notice. Once the provider
// can be found again, DES works.
TEST(BlockCiphers, MissingLegacyProviderFailsDesWithOneLogLine) {
    // mkdtemp creates a new empty folder with a unique name, so no legacy module can be found
    // there.
    char folder[] = "/tmp/bv-no-legacy-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const Bytes key = pattern(24, 41), iv = pattern(16, 42), in = pattern(16, 43);
    commutil::setLegacyModuleFolder(folder);
    bvtest::LogCapture::clear();
    // Three rounds of three DES calls must produce exactly one log line, so the failure is logged
    // once rather than on every call. Each failing call must leave outLen and out untouched.
    for (int round = 0; round < 3; ++round) {
        Bytes out(24, 0xA5);
        uint64_t outLen = 777;
        EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL, CommUtil_des_ecb(key.data(), in.data(), 16, out.data(), &outLen, 1, 1));
        EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
                  CommUtil_des_cbc(key.data(), iv.data(), in.data(), 16, out.data(), &outLen, 1, 1));
        EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
                  CommUtil_2des_mac8(key.data(), iv.data(), in.data(), 16, out.data(), &outLen));
        EXPECT_EQ(777u, outLen);
        EXPECT_EQ(Bytes(24, 0xA5), out);
        // Triple-DES CBC still succeeds in the same round, showing the other ciphers do not depend
        // on the legacy provider.
        EXPECT_EQ(COMMUTIL_OK, CommUtil_3des_ede3_cbc(key.data(), iv.data(), in.data(), 16, out.data(), &outLen, 0, 1));
    }
    const auto lines = bvtest::LogCapture::lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(LOG_ERR, lines[0].priority);
    EXPECT_NE(std::string::npos, lines[0].text.find("legacy provider")) << lines[0].text;
    EXPECT_NE(std::string::npos, lines[0].text.find(folder)) << lines[0].text;
    // Named from the source tree, not the folder the library was built in.
    EXPECT_EQ(0u, lines[0].text.find("src/COSAPI/DeviceIo/CommUtility/")) << lines[0].text;

    // After the folder is reset, DES succeeds again and no further log line appears.
    commutil::setLegacyModuleFolder("");
    Bytes out(24);
    uint64_t outLen = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_des_ecb(key.data(), in.data(), 16, out.data(), &outLen, 1, 1));
    EXPECT_EQ(1u, bvtest::LogCapture::lines().size());
    rmdir(folder);
}

// ---- DES MAC ----------------------------------------------------------------

// The MAC built another way: DES-CBC under K1 over all blocks but the last,
// then Triple-DES EDE (K1 K2 K3) of the last block XOR that chaining value.
Bytes referenceMac(const Bytes &key, const Bytes &iv, const Bytes &in) {
    // The chaining value starts as the IV. An 8-byte input skips the CBC step and uses the IV
    // directly.
    Bytes chain = iv;
    if (in.size() > 8) {
        Bytes head(in.size() - 8);
        uint64_t len = 0;
        // CommUtil_des_cbc reads only the first 8 key bytes, which is K1. A failure returns an
        // empty MAC, which then fails the comparison.
        if (CommUtil_des_cbc(key.data(), iv.data(), in.data(), head.size(), head.data(), &len, 0, 1) != COMMUTIL_OK)
            return {};
        // The last ciphertext block of the CBC pass becomes the chaining value for the final
        // block.
        chain.assign(head.end() - 8, head.end());
    }
    unsigned char block[8];
    for (int i = 0; i < 8; ++i) block[i] = static_cast<unsigned char>(chain[i] ^ in[in.size() - 8 + i]);
    Bytes mac(16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    // Triple-DES EDE in ECB under the full 24-byte key, with padding off, so one 8-byte block in
    // gives exactly 8 bytes out; mac is trimmed to n1 + n2.
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, mac.data(), &n1, block, 8);
    EVP_EncryptFinal_ex(ctx, mac.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    mac.resize(static_cast<size_t>(n1 + n2));
    return mac;
}

// The cases cover a single block (the chaining value is the IV), two blocks, and longer inputs up
// to 3 * 4096 + 24 = 12312 bytes. Each key is seeded by its case's length. out starts as 16 bytes
// of 0xA5, and out[8] must stay 0xA5, so the MAC writes exactly 8 bytes.
TEST(DesMac, MatchesTheTripleDesFormulation) {
    struct Case {
        size_t length;
        bool retail;  // K3 = K1
    } cases[] = {{8, false}, {16, false}, {64, true}, {4096, false}, {4096 + 8, false}, {3 * 4096 + 24, true}};
    for (const auto &c : cases) {
        Bytes key = pattern(24, static_cast<unsigned>(c.length));
        // Copies K1 over the third 8-byte key slot, bytes 16 to 23.
        if (c.retail) std::copy(key.begin(), key.begin() + 8, key.begin() + 16);
        const Bytes iv = pattern(8, 24);
        const Bytes in = pattern(c.length, 25);
        unsigned char out[16];
        std::memset(out, 0xA5, sizeof out);
        uint64_t outLen = 0;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_2des_mac8(key.data(), iv.data(), in.data(), in.size(), out, &outLen))
            << c.length;
        EXPECT_EQ(8u, outLen);
        EXPECT_EQ(toHex(referenceMac(key, iv, in)), toHex(out, 8)) << c.length;
        EXPECT_EQ(0xA5, out[8]);
    }
}

// Lengths of 12 and 4 are not multiples of 8 and fail in the final step. Zero length or any null
// pointer is COMMUTIL_ARGUMENTBAD, including a null IV, which the MAC rejects even though
// single-DES CBC accepts it. Every case must leave outLen at 777 and out filled with 0xA5.
TEST(DesMac, Failures) {
    const Bytes key = pattern(24, 26), iv = pattern(8, 27), in = pattern(16, 28);
    unsigned char out[8];
    struct Case {
        const char *what;
        const unsigned char *key;
        const unsigned char *iv;
        const unsigned char *in;
        uint64_t inLen;
        unsigned char *out;
        bool nullOutLen;
        uint32_t rv;
    } cases[] = {
        {"12 bytes", key.data(), iv.data(), in.data(), 12, out, false, COMMUTIL_CRYPTO_FINAL_FAIL},
        {"4 bytes", key.data(), iv.data(), in.data(), 4, out, false, COMMUTIL_CRYPTO_FINAL_FAIL},
        {"inLen 0", key.data(), iv.data(), in.data(), 0, out, false, COMMUTIL_ARGUMENTBAD},
        {"null key", nullptr, iv.data(), in.data(), 16, out, false, COMMUTIL_ARGUMENTBAD},
        {"null iv", key.data(), nullptr, in.data(), 16, out, false, COMMUTIL_ARGUMENTBAD},
        {"null in", key.data(), iv.data(), nullptr, 16, out, false, COMMUTIL_ARGUMENTBAD},
        {"null out", key.data(), iv.data(), in.data(), 16, nullptr, false, COMMUTIL_ARGUMENTBAD},
        {"null outLen", key.data(), iv.data(), in.data(), 16, out, true, COMMUTIL_ARGUMENTBAD},
    };
    for (const auto &c : cases) {
        uint64_t outLen = 777;
        std::memset(out, 0xA5, sizeof out);
        EXPECT_EQ(c.rv, CommUtil_2des_mac8(c.key, c.iv, c.in, c.inLen, c.out, c.nullOutLen ? nullptr : &outLen))
            << c.what;
        EXPECT_EQ(777u, outLen) << c.what;
        EXPECT_EQ(Bytes(8, 0xA5), Bytes(out, out + 8)) << c.what;
    }
}

// ---- threads ------------------------------------------------------------------

TEST(BlockCiphers, ConcurrentCallsAgree) {
    // The 24-byte key serves both ciphers: SM4 reads 16 bytes and DES reads 8. Padded output of
    // 256 input bytes is 272 bytes for SM4 and 264 bytes for DES, which sets the buffer sizes.
    const Bytes key = pattern(24, 29), iv = pattern(16, 30), in = pattern(256, 31);
    auto run = [&](Bytes &sm4, Bytes &des) {
        uint64_t len = 0;
        sm4.assign(272, 0);
        des.assign(264, 0);
        CommUtil_sm4_cbc(key.data(), iv.data(), in.data(), in.size(), sm4.data(), &len, 1, 1);
        CommUtil_des_cbc(key.data(), iv.data(), in.data(), in.size(), des.data(), &len, 1, 1);
    };
    Bytes sm4Ref, desRef;
    // The reference results are computed on the main thread before any worker starts.
    run(sm4Ref, desRef);
    // Sized to 8 before the threads start, so no reallocation happens while each thread writes
    // only its own slot.
    std::vector<Bytes> sm4(8), des(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) run(sm4[t], des[t]);
        });
    for (auto &t : threads) t.join();
    // After 20 runs per thread, every thread's last outputs must equal the reference results.
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(sm4Ref, sm4[t]);
        EXPECT_EQ(desRef, des[t]);
    }
}

}  // namespace
