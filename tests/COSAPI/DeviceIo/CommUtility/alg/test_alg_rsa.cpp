/*
 * Tests the CommUtil RSA functions: raw and PKCS#1 v1.5 padded encryption and decryption, signing
 * and verification. They are checked against known-answer files, through round trips and through
 * argument checks. readCryptVectors parses a labelled text vector file into keys with their
 * examples, and key1024 caches the first key with a 128-byte modulus for the later tests. Every
 * call passes the modulus and a private exponent left-padded to the same length. Moduli are used
 * in whole 128-byte units: other lengths are skipped or expected to be refused. One test repeats
 * its decryptions while a bvemu::ImplicitRejectionLibrary object exists, to show bad padding still
 * comes back as a failure.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_rsa.h"
#include "VectorFile.h"
#include "emulator/crypto/ImplicitRejectionProvider.h"

namespace {

using bvtest::Bytes;
using bvtest::toHex;

// Big-endian bytes padded on the left to `length`.
Bytes leftPad(Bytes b, size_t length) {
    // Input that is already long enough is returned unchanged. A 127-byte exponent for a 128-byte
    // modulus gains one leading zero byte.
    if (b.size() < length) b.insert(b.begin(), length - b.size(), 0);
    return b;
}

// ---- the PKCS#1 v1.5 encryption examples ------------------------------------

struct CryptExample {
    // One encryption example of a key: its heading for messages, the plaintext and the expected
    // ciphertext.
    std::string name;
    Bytes message;
    Bytes encryption;
};
struct CryptKey {
    // The modulus and the private exponent; the public exponent is not kept, since the encryption
    // calls take only the modulus.
    Bytes n;
    Bytes d;
    std::vector<CryptExample> examples;
};

// The file labels each value with a "# Label:" comment followed by hex lines.
std::vector<CryptKey> readCryptVectors() {
    // If the file cannot be opened, the first getline fails and an empty list is returned. The
    // callers' count checks then fail.
    std::ifstream in(bvtest::vectorPath("asymmetric/RSA/pkcs1v15crypt-vectors.txt"));
    std::vector<CryptKey> keys;
    std::string line, label, hex, exampleName;
    // The private exponent is taken from an "Exponent" label only after "Public exponent" has
    // appeared for the current key. The flag is reset with each new key.
    bool sawPublicExponent = false;
    CryptExample pending;
    // Commits the hex gathered under the current label to the last key and then clears both. A
    // value that comes before any key is dropped.
    auto finish = [&] {
        if (label.empty() || keys.empty()) {
            label.clear();
            hex.clear();
            return;
        }
        CryptKey &key = keys.back();
        const Bytes value = bvtest::fromHex(hex);
        if (label == "Modulus") key.n = value;
        if (label == "Public exponent") sawPublicExponent = true;
        if (label == "Exponent" && sawPublicExponent) key.d = value;
        if (label == "Message") pending.message = value;
        if (label == "Encryption") {
            pending.encryption = value;
            pending.name = exampleName;
            // An example is stored only when its Encryption value ends, using the Message and
            // heading seen before it.
            key.examples.push_back(pending);
        }
        label.clear();
        hex.clear();
    };
    while (std::getline(in, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (line.rfind("# Example", 0) == 0) {
            finish();
            keys.emplace_back();
            sawPublicExponent = false;
            continue;
        }
        if (line.rfind("# PKCS#1 v1.5 Encryption Example", 0) == 0) {
            finish();
            // The heading is kept without its leading "# ".
            exampleName = line.substr(2);
            continue;
        }
        if (line.size() > 2 && line[0] == '#' && line.back() == ':') {
            finish();
            // For a line such as "# Modulus:", this drops the "# " and the colon, leaving the
            // label "Modulus".
            label = line.substr(2, line.size() - 3);
            continue;
        }
        // Hex lines under a label are joined. Lines starting with '=' are ignored without ending
        // the value, and an empty or comment line ends it.
        if (!label.empty() && !line.empty() && line[0] != '#' && line[0] != '=') {
            hex += line;
        } else if (line.empty() || line[0] == '#') {
            finish();
        }
    }
    // Commits the value still open when the file ends.
    finish();
    return keys;
}

TEST(Rsa, Pkcs1DecryptionKnownAnswersAndRoundTrips) {
    size_t checked = 0;
    for (const auto &key : readCryptVectors()) {
        if (key.n.size() % 128 != 0 || key.examples.empty()) continue;  // the function takes whole 128-byte units
        // The private exponent is padded to the modulus length, which is what the decryption calls
        // expect.
        const Bytes d = leftPad(key.d, key.n.size());
        for (const auto &ex : key.examples) {
            Bytes out(key.n.size());
            uint64_t len = out.size();
            ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_private_decrypt_padding(key.n.data(), key.n.size(), d.data(), d.size(),
                                                                        ex.encryption.data(), ex.encryption.size(),
                                                                        out.data(), &len))
                << ex.name;
            EXPECT_EQ(toHex(ex.message), toHex(out.data(), len)) << ex.name;
            ++checked;
        }
        // Padded encryption in several blocks comes back whole.
        const size_t k = key.n.size();
        // Each PKCS#1 v1.5 block carries at most k - 11 bytes, so this plaintext needs three
        // blocks. For k = 128 that is 117 + 117 + 5 bytes, giving 3 * 128 = 384 bytes of
        // ciphertext.
        Bytes plain(2 * (k - 11) + 5);
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 13);
        uint64_t encLen = 0;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_public_encrypt_padding(key.n.data(), k, plain.data(), plain.size(), nullptr, &encLen));
        ASSERT_EQ(3 * k, encLen);
        Bytes enc(encLen);
        ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_public_encrypt_padding(key.n.data(), k, plain.data(), plain.size(), enc.data(), &encLen));
        // 64 spare bytes, so the decryption must report the exact plaintext length.
        Bytes back(plain.size() + 64);
        uint64_t backLen = back.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_private_decrypt_padding(key.n.data(), k, d.data(), k, enc.data(), encLen,
                                                                    back.data(), &backLen));
        ASSERT_EQ(plain.size(), backLen);
        EXPECT_EQ(toHex(plain), toHex(back.data(), backLen));
    }
    // Guards against the vector file being missing or misparsed.
    EXPECT_GE(checked, 100u);
}

// The first 1024-bit key of the encryption examples, for the cases below.
struct TestKey {
    Bytes n, d;
};
const TestKey &key1024() {
    // The lambda runs once. If no 128-byte key is found it returns an empty key, which the size
    // assertions in the tests catch.
    static const TestKey key = [] {
        for (const auto &k : readCryptVectors())
            if (k.n.size() == 128) return TestKey{k.n, leftPad(k.d, 128)};
        return TestKey{};
    }();
    return key;
}

TEST(Rsa, BlockLengths) {
    const TestKey &key = key1024();
    ASSERT_EQ(128u, key.n.size());

    // Raw: 128 bytes in give 128 out and decrypt back.
    Bytes in(128, 0x11);
    in[0] = 0x01;  // below the modulus
    Bytes out(128);
    uint64_t len = out.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_public_encrypt(key.n.data(), 128, in.data(), 128, out.data(), &len));
    EXPECT_EQ(128u, len);
    Bytes back(128);
    uint64_t backLen = back.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_private_decrypt(key.n.data(), 128, key.d.data(), 128, out.data(), 128,
                                                        back.data(), &backLen));
    EXPECT_EQ(in, back);

    // Raw input must be whole blocks, each below the modulus.
    len = out.size();
    // 100 bytes is not a whole 128-byte block, which is an argument error.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_rsa_public_encrypt(key.n.data(), 128, in.data(), 100, out.data(), &len));
    Bytes above(128, 0xFF);
    // A block of all 0xFF is a whole block but not below the modulus, and it is reported as a
    // crypto failure rather than an argument error.
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_rsa_public_encrypt(key.n.data(), 128, above.data(), 128, out.data(), &len));

    // PKCS#1: 118 bytes are blocks of 117 and 1, 256 bytes out.
    Bytes msg(118, 0x42);
    Bytes enc(256);
    len = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_public_encrypt_padding(key.n.data(), 128, msg.data(), 118, nullptr, &len));
    EXPECT_EQ(256u, len);
    // One byte short: the call fails and rewrites len to the 256 needed.
    len = 255;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
              CommUtil_rsa_public_encrypt_padding(key.n.data(), 128, msg.data(), 118, enc.data(), &len));
    EXPECT_EQ(256u, len);
    len = 256;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_public_encrypt_padding(key.n.data(), 128, msg.data(), 118, enc.data(), &len));

    // Decryption: a null buffer asks for the length, a short one is told it.
    uint64_t plainLen = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_private_decrypt_padding(key.n.data(), 128, key.d.data(), 128, enc.data(), 256,
                                                                nullptr, &plainLen));
    EXPECT_EQ(118u, plainLen);
    Bytes plain(118);
    plainLen = 117;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_rsa_private_decrypt_padding(key.n.data(), 128, key.d.data(), 128,
                                                                              enc.data(), 256, plain.data(), &plainLen));
    EXPECT_EQ(118u, plainLen);
    // 200 bytes of ciphertext is not a whole number of 128-byte blocks.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_rsa_private_decrypt_padding(key.n.data(), 128, key.d.data(), 128,
                                                                         enc.data(), 200, plain.data(), &plainLen));

    // A block whose padding is wrong.
    Bytes garbage(128, 0x01);
    plainLen = 128;
    // Raw decryption of this ciphertext is not expected to give a valid type 2 padding, so the
    // padded decryption must fail.
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_rsa_private_decrypt_padding(key.n.data(), 128, key.d.data(), 128,
                                                                         garbage.data(), 128, plain.data(), &plainLen));

    // Padding codes other than 1 and 3.
    len = 256;
    // The inner functions take the padding code as their first argument.
    EXPECT_EQ(COMMUTIL_NOT_SUPPORTED,
              CommUtil_Inner_rsa_public_encrypt(2, key.n.data(), 128, msg.data(), 118, enc.data(), &len));
    EXPECT_EQ(COMMUTIL_NOT_SUPPORTED, CommUtil_Inner_rsa_private_decrypt(4, key.n.data(), 128, key.d.data(), 128,
                                                                         enc.data(), 256, plain.data(), &plainLen));
}

// ---- bad padding on every OpenSSL 3 -------------------------------------------

// A ciphertext whose block decrypts to a padding that does not check is a
// failure, never bytes: on this machine's OpenSSL, and with a provider that
// answers it as OpenSSL 3.2 and later do (implicit rejection) unless told not
// to. A good ciphertext still decrypts under both.
TEST(Rsa, BadPaddingFailsWhateverTheProvider) {
    const TestKey &key = key1024();
    ASSERT_EQ(128u, key.n.size());
    const Bytes message(40, 0x6D);
    Bytes good(128);
    uint64_t goodLen = good.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_public_encrypt_padding(key.n.data(), 128, message.data(), message.size(),
                                                               good.data(), &goodLen));
    // A raw block of type 1 (the signature padding): it decrypts to 00 01 FF..FF 00 M.
    Bytes block(128, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    // With the zero at index 87, the 40 bytes after it match the message length of the good
    // ciphertext, so only the block type is wrong.
    block[87] = 0x00;
    Bytes bad(128);
    uint64_t badLen = bad.size();
    // A leading zero byte keeps the block below the modulus, so raw encryption accepts it.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_public_encrypt(key.n.data(), 128, block.data(), 128, bad.data(), &badLen));

    // out is pre-filled with 0xEE, and plain is set only on success, so a failure leaves it empty
    // for the checks below.
    auto decrypt = [&](const Bytes &ciphertext, Bytes *plain) {
        Bytes out(128, 0xEE);
        uint64_t len = out.size();
        const uint32_t rv = CommUtil_rsa_private_decrypt_padding(key.n.data(), 128, key.d.data(), 128,
                                                                 ciphertext.data(), ciphertext.size(), out.data(), &len);
        if (rv == COMMUTIL_OK) plain->assign(out.begin(), out.begin() + static_cast<long>(len));
        return rv;
    };

    // The first pass runs without the library object and the second with it. The object is
    // destroyed at the end of its pass.
    for (bool standin : {false, true}) {
        SCOPED_TRACE(standin ? "implicit-rejection provider" : "this machine's provider");
        std::unique_ptr<bvemu::ImplicitRejectionLibrary> library;
        if (standin) {
            library = std::make_unique<bvemu::ImplicitRejectionLibrary>();
            ASSERT_TRUE(library->ready());
        }
        Bytes plain;
        ASSERT_EQ(COMMUTIL_OK, decrypt(good, &plain));
        EXPECT_EQ(message, plain);
        plain.clear();
        EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, decrypt(bad, &plain));
        EXPECT_TRUE(plain.empty());
        if (standin) {
            // The stand-in did the decryptions, and was never left to reject implicitly.
            EXPECT_EQ(2, bvemu::ImplicitRejectionLibrary::decryptions());
            EXPECT_EQ(0, bvemu::ImplicitRejectionLibrary::implicitRejections());
        }
    }
}

// ---- signatures ---------------------------------------------------------------

TEST(Rsa, SignatureKnownAnswers) {
    const auto records = bvtest::readVectorFile(
        bvtest::vectorPath("asymmetric/RSA/FIPS_186-2/SigGen15_186-2.txt"), {"n", "e", "d"});
    size_t signedCount = 0, refused = 0;
    for (const auto &r : records) {
        // Only SHA-256 records that carry an expected signature are used.
        if (r.text("SHAAlg") != "SHA256" || !r.has("S")) continue;
        const Bytes n = r.bytes("n");
        const Bytes d = leftPad(r.bytes("d"), n.size());
        const Bytes msg = r.bytes("Msg");
        const Bytes expected = r.bytes("S");
        // An oversized buffer, since key sizes vary between records.
        Bytes sig(600, 0xA5);
        uint64_t len = sig.size();
        const uint32_t rv =
            CommUtil_rsa_private_sig(n.data(), n.size(), d.data(), d.size(), msg.data(), msg.size(), sig.data(), &len);
        // A modulus that is not a whole number of 128-byte units must be refused, and such records
        // are counted.
        if (n.size() % 128 != 0) {
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, rv) << r.where();
            ++refused;
            continue;
        }
        ASSERT_EQ(COMMUTIL_OK, rv) << r.where();
        ASSERT_EQ(n.size(), len);
        EXPECT_EQ(toHex(expected), toHex(sig.data(), len)) << r.where();
        // Each signature that matches must also pass verification with the same modulus.
        EXPECT_EQ(COMMUTIL_OK, CommUtil_rsa_public_verify(n.data(), n.size(), msg.data(), msg.size(), sig.data(), len));
        ++signedCount;
    }
    EXPECT_GE(signedCount, 20u);
    EXPECT_GE(refused, 1u);  // the 1536-bit key
}

TEST(Rsa, VerificationKnownAnswers) {
    const auto records =
        bvtest::readVectorFile(bvtest::vectorPath("asymmetric/RSA/FIPS_186-2/SigVer15_186-3.rsp"), {"n"});
    size_t pass = 0, fail = 0;
    for (const auto &r : records) {
        if (r.text("SHAAlg") != "SHA256" || !r.has("Result")) continue;
        const Bytes e = r.bytes("e");
        // The verify call takes no exponent, so only records whose e is 65537, once leading zeros
        // are stripped, can be checked.
        if (toHex(e).find_first_not_of('0') == std::string::npos || toHex(e).substr(toHex(e).find_first_not_of('0')) != "10001")
            continue;  // the exponent is always 65537 here
        const Bytes n = r.bytes("n");
        if (n.size() % 128 != 0) continue;
        const Bytes msg = r.bytes("Msg"), sig = r.bytes("S");
        // A Result starting with "P" marks a signature that should verify.
        const bool valid = r.text("Result").rfind("P", 0) == 0;
        EXPECT_EQ(valid ? COMMUTIL_OK : COMMUTIL_CRYPTO_FAIL,
                  CommUtil_rsa_public_verify(n.data(), n.size(), msg.data(), msg.size(), sig.data(), sig.size()))
            << r.where() << " " << r.text("Result");
        (valid ? pass : fail)++;
    }
    EXPECT_GE(pass, 1u);
    EXPECT_GE(fail, 1u);
}

TEST(Rsa, SignThenVerifyAndTamper) {
    const TestKey &key = key1024();
    Bytes msg(77, 0x33);
    unsigned char sig[128];
    uint64_t len = sizeof sig;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_private_sig(key.n.data(), 128, key.d.data(), 128, msg.data(), msg.size(), sig, &len));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_rsa_public_verify(key.n.data(), 128, msg.data(), msg.size(), sig, len));
    msg[10] ^= 1;
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_rsa_public_verify(key.n.data(), 128, msg.data(), msg.size(), sig, len));
    msg[10] ^= 1;
    sig[5] ^= 0x80;
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_rsa_public_verify(key.n.data(), 128, msg.data(), msg.size(), sig, len));
    // A 100-byte signature for a 128-byte modulus is a crypto failure, not an argument error.
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_rsa_public_verify(key.n.data(), 128, msg.data(), msg.size(), sig, 100));

    // A short signature buffer: the length is left as it was.
    len = 127;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
              CommUtil_rsa_private_sig(key.n.data(), 128, key.d.data(), 128, msg.data(), msg.size(), sig, &len));
    EXPECT_EQ(127u, len);
}

TEST(Rsa, SigningRefusesModuliAboveTheWorkBuffer) {
    // 640 bytes is a whole number of 128-byte units but above 4096 bits.
    Bytes n(640, 0xC3), d(640, 0x35), msg(16, 0x01);
    Bytes sig(700, 0xA5);
    uint64_t len = sig.size();
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_rsa_private_sig(n.data(), 640, d.data(), 640, msg.data(), msg.size(), sig.data(), &len));
    // The refused call leaves both the length and the whole signature buffer as they were.
    EXPECT_EQ(700u, len);
    EXPECT_EQ(Bytes(700, 0xA5), sig);
}

TEST(Rsa, ArgumentChecks) {
    const TestKey &key = key1024();
    const unsigned char *n = key.n.data();
    const unsigned char *d = key.d.data();
    Bytes msg(16, 0x01);
    Bytes buf(256);
    // Dropping the first byte gives 127-byte values, which are not a whole 128-byte unit.
    const Bytes n127(key.n.begin() + 1, key.n.end());
    const Bytes d127(key.d.begin() + 1, key.d.end());

    struct Case {
        const char *what;
        // Each call is a lambda capturing by reference, and most reset len to 256 so that capacity
        // cannot be the cause of the failure.
        std::function<uint32_t()> call;
    };
    uint64_t len = 0;
    const std::vector<Case> cases = {
        {"sig: 127-byte modulus", [&] { len = 256; return CommUtil_rsa_private_sig(n127.data(), 127, d127.data(), 127, msg.data(), 16, buf.data(), &len); }},
        {"sig: lengths differ", [&] { len = 256; return CommUtil_rsa_private_sig(n, 128, d, 256, msg.data(), 16, buf.data(), &len); }},
        {"sig: null exponent", [&] { len = 256; return CommUtil_rsa_private_sig(n, 128, nullptr, 128, msg.data(), 16, buf.data(), &len); }},
        {"sig: empty message", [&] { len = 256; return CommUtil_rsa_private_sig(n, 128, d, 128, msg.data(), 0, buf.data(), &len); }},
        {"sig: null signature", [&] { len = 256; return CommUtil_rsa_private_sig(n, 128, d, 128, msg.data(), 16, nullptr, &len); }},
        {"sig: null length", [&] { return CommUtil_rsa_private_sig(n, 128, d, 128, msg.data(), 16, buf.data(), nullptr); }},
        {"verify: 127-byte modulus", [&] { return CommUtil_rsa_public_verify(n127.data(), 127, msg.data(), 16, buf.data(), 128); }},
        {"verify: null message", [&] { return CommUtil_rsa_public_verify(n, 128, nullptr, 16, buf.data(), 128); }},
        {"verify: signature length 0", [&] { return CommUtil_rsa_public_verify(n, 128, msg.data(), 16, buf.data(), 0); }},
        {"encrypt: 127-byte modulus", [&] { len = 256; return CommUtil_rsa_public_encrypt(n127.data(), 127, msg.data(), 16, buf.data(), &len); }},
        {"encrypt_padding: 127-byte modulus", [&] { len = 256; return CommUtil_rsa_public_encrypt_padding(n127.data(), 127, msg.data(), 16, buf.data(), &len); }},
        {"encrypt: null modulus", [&] { len = 256; return CommUtil_rsa_public_encrypt_padding(nullptr, 128, msg.data(), 16, buf.data(), &len); }},
        {"encrypt: empty input", [&] { len = 256; return CommUtil_rsa_public_encrypt_padding(n, 128, msg.data(), 0, buf.data(), &len); }},
        {"encrypt: null length", [&] { return CommUtil_rsa_public_encrypt_padding(n, 128, msg.data(), 16, buf.data(), nullptr); }},
        {"decrypt: 127-byte modulus", [&] { len = 256; return CommUtil_rsa_private_decrypt(n127.data(), 127, d127.data(), 127, buf.data(), 127, buf.data(), &len); }},
        {"decrypt_padding: 127-byte modulus", [&] { len = 256; return CommUtil_rsa_private_decrypt_padding(n127.data(), 127, d127.data(), 127, buf.data(), 127, buf.data(), &len); }},
        {"decrypt: lengths differ", [&] { len = 256; return CommUtil_rsa_private_decrypt_padding(n, 128, d, 0, buf.data(), 128, buf.data(), &len); }},
        {"decrypt: null input", [&] { len = 256; return CommUtil_rsa_private_decrypt_padding(n, 128, d, 128, nullptr, 128, buf.data(), &len); }},
    };
    // Every case must be an argument error.
    for (const auto &c : cases) EXPECT_EQ(COMMUTIL_ARGUMENTBAD, c.call()) << c.what;

    // A modulus that is a whole unit long but nearly all zero bytes has no room for a block.
    Bytes tiny(128, 0);
    tiny[127] = 0x0F;
    len = 256;
    // This case gives its own error code, different from the argument errors above.
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL, CommUtil_rsa_public_encrypt_padding(tiny.data(), 128, msg.data(), 16, buf.data(), &len));
}

}  // namespace
