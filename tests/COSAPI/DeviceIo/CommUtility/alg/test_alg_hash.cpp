/*
 * Checks the CommUtil digest, Keccak, HMAC, PBKDF2 and Base64 functions against known-answer
 * vector files and against libcrypto, and pins down the calling convention they share. Each family
 * has a table of function pointer, output size and vector paths, and the tests loop over the
 * table. For each record they read the fields through bvtest::readVectorFile and compare hex
 * strings. The convention under test is this: a null output buffer turns the call into a size
 * query, a short capacity gives COMMUTIL_BUFFER_TOO_SMALL, and null pointers or zero lengths give
 * COMMUTIL_ARGUMENTBAD. No test depends on another; the only shared state is the function-local
 * static tables.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/DeviceIo/CommUtility/sha3.h"
#include "VectorFile.h"

namespace {

using bvtest::Bytes;
using bvtest::fromHex;
using bvtest::toHex;

using DigestFn = uint32_t (*)(const unsigned char *, uint64_t, unsigned char *, uint64_t *);
using HmacFn = uint32_t (*)(const unsigned char *, int, const unsigned char *, uint64_t, unsigned char *, uint64_t *);

// One row per digest: a label for failure messages, the function, the digest length in bytes and
// the vector files to read. The tests use 64-byte buffers, which fit the largest size listed.
struct Digest {
    const char *name;
    DigestFn fn;
    uint64_t size;
    std::vector<const char *> files;
};

// A function-local static, so the table is built once on first use and then shared by both digest
// tests.
const std::vector<Digest> &digests() {
    static const std::vector<Digest> all = {
        {"sha1", CommUtil_sha1, 20, {"hashes/SHA1/SHA1ShortMsg.rsp", "hashes/SHA1/SHA1LongMsg.rsp"}},
        {"sha256", CommUtil_sha256, 32, {"hashes/SHA2/SHA256ShortMsg.rsp", "hashes/SHA2/SHA256LongMsg.rsp"}},
        {"sha384", CommUtil_sha384, 48, {"hashes/SHA2/SHA384ShortMsg.rsp", "hashes/SHA2/SHA384LongMsg.rsp"}},
        {"sha512", CommUtil_sha512, 64, {"hashes/SHA2/SHA512ShortMsg.rsp", "hashes/SHA2/SHA512LongMsg.rsp"}},
        {"ripemd160", CommUtil_ripemd160, 20, {"hashes/ripemd160/ripevectors.txt"}},
        {"sm3", CommUtil_sm3, 32, {"hashes/SM3/oscca.txt"}},
    };
    return all;
}

// The message of a hash vector: Len counts bits, and Len = 0 comes with "Msg = 00".
Bytes message(const bvtest::VectorRecord &r) {
    // The hex of Msg is decoded first and then cut to Len / 8 bytes. Len 24 keeps 3 bytes, while
    // Len 0 turns the one decoded 00 byte into an empty message.
    Bytes msg = r.bytes("Msg");
    msg.resize(static_cast<size_t>(r.number("Len") / 8));
    return msg;
}

TEST(Digests, KnownAnswers) {
    for (const auto &d : digests()) {
        size_t checked = 0;
        for (const char *file : d.files) {
            for (const auto &r : bvtest::readVectorFile(bvtest::vectorPath(file))) {
                // Records without MD carry no answer. Records whose Len is not a whole number of
                // bytes cannot be expressed through a byte-length API, so they are skipped.
                if (!r.has("MD") || r.number("Len") % 8 != 0) continue;
                const Bytes msg = message(r);
                unsigned char out[64];
                uint64_t outLen = sizeof out;
                ASSERT_EQ(COMMUTIL_OK, d.fn(msg.empty() ? nullptr : msg.data(), msg.size(), out, &outLen))
                    << d.name << " " << r.where();
                ASSERT_EQ(d.size, outLen);
                EXPECT_EQ(r.text("MD"), toHex(out, outLen)) << d.name << " " << r.where();
                ++checked;
            }
        }
        // Catches a vector file that is missing or misparsed, which would otherwise pass with
        // nothing checked.
        EXPECT_GT(checked, 5u) << d.name;
    }
}

TEST(Digests, BufferConventions) {
    const Bytes msg = {'a', 'b', 'c'};
    for (const auto &d : digests()) {
        uint64_t len = 0;
        // A null output buffer is a size query: the call succeeds and only writes the digest
        // length.
        EXPECT_EQ(COMMUTIL_OK, d.fn(msg.data(), msg.size(), nullptr, &len)) << d.name;
        EXPECT_EQ(d.size, len) << d.name;

        unsigned char out[64];
        std::memset(out, 0xA5, sizeof out);
        // One byte short of the digest length: the call must fail without rewriting the length or
        // touching the buffer, which out[0] keeping the 0xA5 fill shows.
        len = d.size - 1;
        EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, d.fn(msg.data(), msg.size(), out, &len)) << d.name;
        EXPECT_EQ(d.size - 1, len) << d.name;
        EXPECT_EQ(0xA5, out[0]) << d.name;

        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, d.fn(msg.data(), msg.size(), out, nullptr)) << d.name;
        len = sizeof out;
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, d.fn(nullptr, 3, out, &len)) << d.name;

        // A larger buffer: exactly the digest is written.
        len = sizeof out;
        std::memset(out, 0xA5, sizeof out);
        ASSERT_EQ(COMMUTIL_OK, d.fn(msg.data(), msg.size(), out, &len));
        EXPECT_EQ(d.size, len);
        // For sha512 the digest fills all 64 bytes, so there is no byte past it to inspect.
        if (d.size < sizeof out) {
            EXPECT_EQ(0xA5, out[d.size]) << d.name;
        }
    }
}

// ---- Keccak -----------------------------------------------------------------

struct SpongeSize {
    // The init function picks the output size of the sponge, and bytes is how many digest bytes
    // are compared.
    void (*init)(sha3_context *);
    size_t bytes;
    const char *shortFile;
    const char *longFile;
};

const SpongeSize kSponges[] = {
    {sha3_Init256, 32, "hashes/SHA3/SHA3_256ShortMsg.rsp", "hashes/SHA3/SHA3_256LongMsg.rsp"},
    {sha3_Init384, 48, "hashes/SHA3/SHA3_384ShortMsg.rsp", "hashes/SHA3/SHA3_384LongMsg.rsp"},
    {sha3_Init512, 64, "hashes/SHA3/SHA3_512ShortMsg.rsp", "hashes/SHA3/SHA3_512LongMsg.rsp"},
};

// With the FIPS 202 domain byte the sponge must give SHA-3: this checks the
// permutation, the rates and the absorption, whatever the pieces fed in.
TEST(KeccakSponge, GivesSha3WithTheFipsPadding) {
    // Piece sizes from 1 up to 200 bytes. Cycling through them makes sha3_Update both join many
    // small pieces into a block and split large ones across blocks.
    const size_t pieces[] = {1, 3, 7, 8, 13, 64, 200};
    for (const auto &sponge : kSponges) {
        size_t checked = 0;
        for (const char *file : {sponge.shortFile, sponge.longFile}) {
            for (const auto &r : bvtest::readVectorFile(bvtest::vectorPath(file))) {
                if (!r.has("MD") || r.number("Len") % 8 != 0) continue;
                const Bytes msg = message(r);
                sha3_context ctx;
                sponge.init(&ctx);
                // Feed in uneven pieces, cycling through the table.
                size_t done = 0, turn = checked;
                while (done < msg.size()) {
                    // std::min cuts the last piece to what remains. An empty message skips the
                    // loop, so the context is finalized untouched.
                    const size_t n = std::min(pieces[turn++ % (sizeof pieces / sizeof pieces[0])], msg.size() - done);
                    sha3_Update(&ctx, msg.data() + done, n);
                    done += n;
                }
                // Finalizing with domain byte 0x06 should give the FIPS 202 digest that the files
                // hold.
                const auto *digest = static_cast<const unsigned char *>(commutil::sha3FinalizeWithDomain(&ctx, 0x06));
                EXPECT_EQ(r.text("MD"), toHex(digest, sponge.bytes)) << r.where();
                ++checked;
            }
        }
        // Each output size must be checked on more than 100 records across its short and long
        // files.
        EXPECT_GT(checked, 100u);
    }
}

// The plain sha3_Finalize and CommUtil_sha3 are both expected to give Keccak-256 with the original
// padding. The last part of the test shows this differs from FIPS 202 SHA3-256.
TEST(KeccakSponge, Keccak256KnownValues) {
    // Keccak-256 of "" and of "abc" (original Keccak padding).
    struct Row {
        std::string text;
        const char *keccak;
    } rows[] = {
        {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
    };
    for (const auto &row : rows) {
        sha3_context ctx;
        sha3_Init256(&ctx);
        sha3_Update(&ctx, row.text.data(), row.text.size());
        // sha3_Finalize takes no domain byte, unlike sha3FinalizeWithDomain above.
        EXPECT_EQ(row.keccak, toHex(static_cast<const unsigned char *>(sha3_Finalize(&ctx)), 32)) << row.text;
    }

    const unsigned char abc[] = {'a', 'b', 'c'};
    unsigned char out[32];
    uint64_t len = sizeof out;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sha3(abc, 3, out, &len));
    EXPECT_EQ(32u, len);
    EXPECT_EQ(rows[1].keccak, toHex(out, 32));

    // Not FIPS 202 SHA3-256, which libcrypto computes.
    unsigned char fips[32];
    unsigned int fipsLen = 0;
    // EVP_Digest returns 1 on success and writes the FIPS 202 SHA3-256 of "abc". The inequality on
    // the next line proves the CommUtil output uses a different padding.
    ASSERT_EQ(1, EVP_Digest(abc, 3, fips, &fipsLen, EVP_sha3_256(), nullptr));
    EXPECT_NE(toHex(fips, 32), toHex(out, 32));
}

TEST(KeccakSponge, Sha3BufferConventions) {
    const unsigned char abc[] = {'a', 'b', 'c'};
    unsigned char out[32];
    uint64_t len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sha3(abc, 3, nullptr, &len));
    EXPECT_EQ(32u, len);
    len = 31;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sha3(abc, 3, out, &len));
    EXPECT_EQ(31u, len);
    len = 32;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sha3(abc, 0, out, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sha3(nullptr, 3, out, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sha3(abc, 3, out, nullptr));
}

// ---- HMAC -------------------------------------------------------------------

struct Hmac {
    // One row per HMAC: a label, the function, its MAC length in bytes and a single vector file.
    const char *name;
    HmacFn fn;
    uint64_t size;
    const char *file;
};

const Hmac kHmacs[] = {
    {"hmac_sha1", CommUtil_hmac_sha1, 20, "HMAC/rfc-2202-sha1.txt"},
    {"hmac_sha256", CommUtil_hmac_sha256, 32, "HMAC/rfc-4231-sha256.txt"},
    {"hmac_sha384", CommUtil_hmac_sha384, 48, "HMAC/rfc-4231-sha384.txt"},
    {"hmac_sha512", CommUtil_hmac_sha512, 64, "HMAC/rfc-4231-sha512.txt"},
};

TEST(Hmac, KnownAnswers) {
    for (const auto &h : kHmacs) {
        size_t checked = 0;
        for (const auto &r : bvtest::readVectorFile(bvtest::vectorPath(h.file))) {
            // Only records that carry an expected MD are run.
            if (!r.has("MD")) continue;
            const Bytes key = r.bytes("Key"), msg = r.bytes("Msg");
            unsigned char out[64];
            uint64_t len = sizeof out;
            // The key length parameter is an int, so the size is cast. Negative lengths are
            // rejected, as a case below checks.
            ASSERT_EQ(COMMUTIL_OK, h.fn(key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out, &len))
                << h.name << " " << r.where();
            ASSERT_EQ(h.size, len);
            EXPECT_EQ(r.text("MD"), toHex(out, len)) << h.name << " " << r.where();
            ++checked;
        }
        // At least six vectors per hash must be checked, so a file that parses badly fails the
        // test.
        EXPECT_GE(checked, 6u) << h.name;
    }
}

TEST(Hmac, BufferAndArgumentConventions) {
    const unsigned char key[] = {1, 2, 3};
    const unsigned char msg[] = {'a', 'b', 'c'};
    for (const auto &h : kHmacs) {
        unsigned char out[64];
        uint64_t len = 0;
        // A null output buffer again asks only for the MAC length.
        EXPECT_EQ(COMMUTIL_OK, h.fn(key, 3, msg, 3, nullptr, &len)) << h.name;
        EXPECT_EQ(h.size, len);
        len = h.size - 1;
        EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, h.fn(key, 3, msg, 3, out, &len)) << h.name;
        EXPECT_EQ(h.size - 1, len);

        struct Case {
            const char *what;
            const unsigned char *key;
            int keyLen;
            const unsigned char *msg;
            uint64_t msgLen;
            // When set, the case passes nullptr instead of &len, to check a missing length
            // pointer.
            bool nullLen;
        } cases[] = {
            {"data length 0", key, 3, msg, 0, false}, {"null data", key, 3, nullptr, 3, false},
            {"null length", key, 3, msg, 3, true},    {"negative key length", key, -1, msg, 3, false},
            {"null key with a length", nullptr, 3, msg, 3, false},
        };
        // Each case breaks exactly one argument. len is reset before each call so a case cannot
        // inherit a value changed by the previous one.
        for (const auto &c : cases) {
            len = sizeof out;
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, h.fn(c.key, c.keyLen, c.msg, c.msgLen, out, c.nullLen ? nullptr : &len))
                << h.name << ": " << c.what;
        }

        // An empty key is a key like any other.
        len = sizeof out;
        // A null key with length 0 must succeed and must match an HMAC with an empty key computed
        // by libcrypto.
        ASSERT_EQ(COMMUTIL_OK, h.fn(nullptr, 0, msg, 3, out, &len)) << h.name;
        unsigned char ref[64];
        size_t refLen = 0;
        // The digest name is chosen from the MAC size, which is different for each of the four
        // rows.
        const char *md = h.size == 20 ? "SHA1" : h.size == 32 ? "SHA256" : h.size == 48 ? "SHA384" : "SHA512";
        // A one-byte array gives EVP_Q_mac a non-null key pointer even though the key length
        // passed is 0.
        const unsigned char empty[1] = {0};
        // EVP_Q_mac returns null on failure and sets refLen to the MAC length it wrote.
        ASSERT_NE(nullptr, EVP_Q_mac(nullptr, "HMAC", nullptr, md, nullptr, empty, 0, msg, 3, ref, sizeof ref, &refLen));
        EXPECT_EQ(toHex(ref, refLen), toHex(out, len)) << h.name;
    }
}

// ---- PBKDF2 -----------------------------------------------------------------

// "pass\0word" in the file stands for a NUL inside the text.
std::string unescape(const std::string &s) {
    // Each backslash followed by '0' becomes one NUL byte, and every other character is copied as
    // is. A backslash in the last position is copied too. The std::string keeps the embedded NUL,
    // so size() counts it.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '0') {
            out += '\0';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

TEST(Pbkdf2, Rfc6070WithHmacSha1) {
    size_t checked = 0;
    for (const auto &r : bvtest::readVectorFile(bvtest::vectorPath("KDF/rfc-6070-PBKDF2-SHA1.txt"))) {
        // Records with more than 100000 iterations are skipped, which leaves the five counted at
        // the end.
        if (!r.has("DERIVED_KEY") || r.number("ITERATIONS") > 100000) continue;  // the 2^24 case is too slow here
        const std::string password = unescape(r.text("PASSWORD")), salt = unescape(r.text("SALT"));
        // LENGTH is in bytes, while CommUtil_pbkdf2 takes the key length in bits, hence length * 8
        // below.
        const uint64_t length = static_cast<uint64_t>(r.number("LENGTH"));
        Bytes out(length);
        uint64_t len = length;
        // Arguments in order: PRF, its output size h, password, salt, iteration count, key length
        // in bits, output buffer and capacity.
        ASSERT_EQ(COMMUTIL_OK, CommUtil_pbkdf2(CommUtil_hmac_sha1, 20,
                                               reinterpret_cast<const unsigned char *>(password.data()),
                                               password.size(), reinterpret_cast<const unsigned char *>(salt.data()),
                                               salt.size(), static_cast<uint32_t>(r.number("ITERATIONS")), length * 8,
                                               out.data(), &len))
            << r.where();
        EXPECT_EQ(r.text("DERIVED_KEY"), toHex(out)) << r.where();
        ++checked;
    }
    EXPECT_EQ(5u, checked);
}

TEST(Pbkdf2, MatchesLibcryptoForSha256AndSha512) {
    const std::string password = "correct horse", salt = "NaCl";
    struct Case {
        HmacFn prf;
        uint64_t h;
        const EVP_MD *(*md)();
        uint32_t iterations;
        uint64_t bits;
    } cases[] = {
        {CommUtil_hmac_sha256, 32, EVP_sha256, 1, 256},  {CommUtil_hmac_sha256, 32, EVP_sha256, 1, 512},
        {CommUtil_hmac_sha256, 32, EVP_sha256, 3, 100},  {CommUtil_hmac_sha256, 32, EVP_sha256, 1000, 776},
        {CommUtil_hmac_sha512, 64, EVP_sha512, 2, 8},    {CommUtil_hmac_sha384, 48, EVP_sha384, 5, 1024},
    };
    for (const auto &c : cases) {
        // Bits are rounded up to whole bytes: 100 bits need 13 bytes and 776 bits need 97. 97
        // bytes take four 32-byte SHA-256 blocks, the last one cut to a single byte.
        const uint64_t dkLen = (c.bits + 7) / 8;
        Bytes ref(dkLen);
        ASSERT_EQ(1, PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                       reinterpret_cast<const unsigned char *>(salt.data()),
                                       static_cast<int>(salt.size()), static_cast<int>(c.iterations), c.md(),
                                       static_cast<int>(dkLen), ref.data()));
        // The buffer holds 64 bytes of 0xA5 past dkLen, while the capacity passed is exactly
        // dkLen. A write past the capacity therefore shows at out[dkLen].
        Bytes out(dkLen + 64, 0xA5);
        uint64_t len = dkLen;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_pbkdf2(c.prf, c.h, reinterpret_cast<const unsigned char *>(password.data()),
                                               password.size(), reinterpret_cast<const unsigned char *>(salt.data()),
                                               salt.size(), c.iterations, c.bits, out.data(), &len));
        EXPECT_EQ(toHex(ref), toHex(out.data(), dkLen)) << c.bits;
        EXPECT_EQ(dkLen, len) << "the length passed in is left as it was";
        EXPECT_EQ(0xA5, out[dkLen]) << "nothing past the capacity";
    }
}

TEST(Pbkdf2, CapacityAndArguments) {
    const unsigned char pw[] = {'p', 'w'};
    const unsigned char salt[] = {'s'};
    // A roomier buffer receives whole blocks: 100 bits need 13 bytes, one
    // 32-byte block is produced, and all 32 fit.
    Bytes out(40, 0xA5);
    uint64_t len = 40;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw, 2, salt, 1, 2, 100, out.data(), &len));
    // len still reports the 40 bytes passed in, not the 32 written. out[32] staying 0xA5 shows
    // that only one whole block was produced.
    EXPECT_EQ(40u, len);
    Bytes ref(32);
    // The reference asks libcrypto for a full 32-byte block, so the whole block written above can
    // be compared.
    ASSERT_EQ(1, PKCS5_PBKDF2_HMAC("pw", 2, salt, 1, 2, EVP_sha256(), 32, ref.data()));
    EXPECT_EQ(toHex(ref), toHex(out.data(), 32));
    EXPECT_EQ(0xA5, out[32]);

    // 12 bytes is one short of the 13 that 100 bits need. Unlike the digests, this failure
    // rewrites len to the 13 required.
    len = 12;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw, 2, salt, 1, 2, 100, out.data(), &len));
    EXPECT_EQ(13u, len);

    // An empty salt is allowed.
    len = 32;
    // A null salt with length 0 is accepted.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_pbkdf2(CommUtil_hmac_sha256, 32, pw, 2, nullptr, 0, 1, 256, out.data(), &len));

    struct Case {
        const char *what;
        CommUtil_Prf prf;
        uint64_t h;
        const unsigned char *pw;
        uint64_t pwLen;
        const unsigned char *salt;
        uint64_t saltLen;
        uint32_t iterations;
        uint64_t bits;
        bool nullOut;
        bool nullLen;
    } cases[] = {
        {"null prf", nullptr, 32, pw, 2, salt, 1, 1, 256, false, false},
        {"h 0", CommUtil_hmac_sha256, 0, pw, 2, salt, 1, 1, 256, false, false},
        {"null password", CommUtil_hmac_sha256, 32, nullptr, 2, salt, 1, 1, 256, false, false},
        {"password length 0", CommUtil_hmac_sha256, 32, pw, 0, salt, 1, 1, 256, false, false},
        {"iterations 0", CommUtil_hmac_sha256, 32, pw, 2, salt, 1, 0, 256, false, false},
        {"bits 0", CommUtil_hmac_sha256, 32, pw, 2, salt, 1, 1, 0, false, false},
        {"null out", CommUtil_hmac_sha256, 32, pw, 2, salt, 1, 1, 256, true, false},
        {"null length", CommUtil_hmac_sha256, 32, pw, 2, salt, 1, 1, 256, false, true},
        {"null salt with a length", CommUtil_hmac_sha256, 32, pw, 2, nullptr, 4, 1, 256, false, false},
        // h larger than what the PRF produces would leave stale bytes in T.
        {"h above the PRF's size", CommUtil_hmac_sha256, 40, pw, 2, salt, 1, 1, 256, false, false},
    };
    // Each case breaks exactly one argument, and len is reset to 40 so that none of them fails on
    // capacity instead.
    for (const auto &c : cases) {
        len = 40;
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_pbkdf2(c.prf, c.h, c.pw, c.pwLen, c.salt, c.saltLen, c.iterations,
                                                        c.bits, c.nullOut ? nullptr : out.data(),
                                                        c.nullLen ? nullptr : &len))
            << c.what;
    }

    // A PRF failure ends the derivation with its code.
    auto failing = [](const unsigned char *, int, const unsigned char *, uint64_t, unsigned char *, uint64_t *) -> uint32_t {
        return COMMUTIL_CRYPTO_FAIL;
    };
    len = 32;
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_pbkdf2(failing, 32, pw, 2, salt, 1, 1, 256, out.data(), &len));
}

// ---- Base64 -----------------------------------------------------------------

TEST(Base64, Rfc4648Examples) {
    const std::pair<std::string, std::string> rows[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &row : rows) {
        char text[16];
        uint64_t len = sizeof text;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_EncodeBase64(reinterpret_cast<const unsigned char *>(row.first.data()),
                                                     row.first.size(), text, &len));
        // The length returned counts the NUL terminator, so "Zg==" gives 5.
        EXPECT_EQ(row.second.size() + 1, len);
        EXPECT_EQ(row.second, std::string(text)) << row.first;

        unsigned char bytes[16];
        len = sizeof bytes;
        // Decoding takes the text length without a NUL and sets len to the number of decoded
        // bytes.
        ASSERT_EQ(COMMUTIL_OK, CommUtil_DecodeBase64(row.second.data(), row.second.size(), bytes, &len));
        EXPECT_EQ(row.first, std::string(reinterpret_cast<char *>(bytes), len));
    }
}

TEST(Base64, OneLineWithoutBreaksAndRoundTrips) {
    // Sizes with and without a remainder of 3, some large enough to give long output. Each must
    // come out as one line with no newline characters.
    for (size_t n : {48u, 49u, 100u, 3 * 16384u + 1, 200000u}) {
        Bytes data(n);
        // A fixed byte pattern, so a failing size can be reproduced.
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
        uint64_t len = 0;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_EncodeBase64(data.data(), n, nullptr, &len));
        // Four characters per started group of 3 bytes, plus the NUL. n = 49 gives 4 * 17 + 1 =
        // 69.
        EXPECT_EQ(4 * ((n + 2) / 3) + 1, len);
        // The text is pre-filled with 0x01, so a missing terminator or a short write shows in the
        // checks that follow.
        std::string text(len, '\x01');
        ASSERT_EQ(COMMUTIL_OK, CommUtil_EncodeBase64(data.data(), n, &text[0], &len));
        EXPECT_EQ('\0', text[len - 1]);
        EXPECT_EQ(std::string::npos, text.find('\n')) << n;
        // strlen equal to len - 1 shows that the only NUL is the final one.
        EXPECT_EQ(len - 1, std::strlen(text.c_str()));
        if (n == 48) {
            EXPECT_EQ(65u, len);
        }

        // Eight spare bytes of capacity, so the decoder must report the exact byte count rather
        // than the capacity.
        Bytes back(n + 8);
        uint64_t backLen = back.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_DecodeBase64(text.data(), len - 1, back.data(), &backLen)) << n;
        ASSERT_EQ(n, backLen);
        back.resize(n);
        EXPECT_EQ(data, back) << n;
    }
}

TEST(Base64, BufferAndArgumentConventions) {
    const unsigned char data[] = {1, 2, 3, 4};
    char text[16];
    uint64_t len = 8;  // 8 characters + NUL are needed
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_EncodeBase64(data, 4, text, &len));
    // On a short capacity the encoder rewrites len to the 9 bytes needed.
    EXPECT_EQ(9u, len);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_EncodeBase64(data, 0, text, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_EncodeBase64(nullptr, 4, text, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_EncodeBase64(data, 4, text, nullptr));

    const std::string encoded = "AQIDBA==";
    unsigned char bytes[8];
    len = 0;
    // The size query for "AQIDBA==" must give exactly 4, with the padding characters not counted
    // as bytes.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_DecodeBase64(encoded.data(), encoded.size(), nullptr, &len));
    EXPECT_EQ(4u, len);
    len = 3;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_DecodeBase64(encoded.data(), encoded.size(), bytes, &len));
    // The decoder also rewrites len to the required 4 when the capacity is short.
    EXPECT_EQ(4u, len);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_DecodeBase64(encoded.data(), 0, bytes, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_DecodeBase64(nullptr, 8, bytes, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_DecodeBase64(encoded.data(), 8, bytes, nullptr));
}

// For each input the decoder's return code is checked. Decoded bytes are compared only where a row
// gives them.
TEST(Base64, DecoderInputs) {
    struct Row {
        const char *what;
        std::string text;
        uint32_t rv;
        std::string bytes;
    } rows[] = {
        {"line breaks are skipped", "Zm9v\nYmFy\n", COMMUTIL_OK, "foobar"},
        {"an invalid character", "Zm9v*mFy", COMMUTIL_CRYPTO_FAIL, ""},
        {"a ragged tail is not an error", "Zm9vYmFyZ", COMMUTIL_OK, ""},
    };
    for (const auto &row : rows) {
        unsigned char bytes[32];
        uint64_t len = sizeof bytes;
        EXPECT_EQ(row.rv, CommUtil_DecodeBase64(row.text.data(), row.text.size(), bytes, &len)) << row.what;
        // A row with no expected bytes, like the ragged tail, checks only the return code.
        if (row.rv == COMMUTIL_OK && !row.bytes.empty()) {
            EXPECT_EQ(row.bytes, std::string(reinterpret_cast<char *>(bytes), len)) << row.what;
        }
    }
}

}  // namespace
