// SM2 keys, signatures, the message digest, encryption and decryption.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "EcTestSupport.h"

using namespace ectest;

namespace {

std::vector<Record> standardRecords() { return readRecords(std::string(BV_SHARED_VECTORS_DIR) + "/sm2-gbt32918.txt"); }

// The records are read once, on first call, into a static vector. A title is matched by prefix,
// and a missing one throws so the test fails.
const Record &standard(const std::string &titleStart) {
    static const std::vector<Record> records = standardRecords();
    for (const auto &r : records)
        if (r.at("Title").rfind(titleStart, 0) == 0) return r;
    throw std::runtime_error("no record " + titleStart);
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Derives the 64-byte X||Y key on the SM2 curve. A failure is recorded as a nonfatal expectation,
// and the buffer is still returned.
Bytes pubOf(const Bytes &priv) {
    Bytes pub(64);
    size_t len = pub.size();
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_CURVE_SM2, priv.data(), 32, pub.data(), &len));
    return pub;
}

// Buffers are presized to 64 and 32 bytes so that CommUtil_sm2_genkey can write straight into
// them.
struct KeyPair {
    Bytes pub = Bytes(64);
    Bytes priv = Bytes(32);
};

KeyPair newPair() {
    KeyPair k;
    uint64_t pubLen = 64, privLen = 32;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_genkey(k.pub.data(), &pubLen, k.priv.data(), &privLen));
    EXPECT_EQ(64u, pubLen);
    EXPECT_EQ(32u, privLen);
    return k;
}

// A null id is passed as a null pointer with length 0; the RoundTripsAndIdentities test shows that
// this signs with the default identity.
Bytes sign(const Bytes &priv, const Bytes *id, const Bytes &msg) {
    Bytes sig(64);
    uint64_t len = sig.size();
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_signature(priv.data(), 32, id ? id->data() : nullptr, id ? id->size() : 0,
                                                  msg.data(), msg.size(), sig.data(), &len));
    EXPECT_EQ(64u, len);
    return sig;
}

uint32_t verify(const Bytes &pub, const Bytes *id, const Bytes &msg, const Bytes &sig) {
    return CommUtil_sm2_verify_signature(pub.data(), pub.size(), id ? id->data() : nullptr, id ? id->size() : 0,
                                         msg.data(), msg.size(), sig.data(), sig.size());
}

Bytes msgHash(const Bytes &pub, const Bytes &id, const Bytes &msg) {
    Bytes e(32);
    uint64_t len = e.size();
    EXPECT_EQ(COMMUTIL_OK,
              CommUtil_sm2_calc_msg_hash(pub.data(), 64, id.data(), id.size(), msg.data(), msg.size(), e.data(), &len));
    EXPECT_EQ(32u, len);
    return e;
}

// The first call, with a null output, only reports the needed length; the second call fills a
// buffer of exactly that size.
Bytes encrypt(const Bytes &pub, const Bytes &msg) {
    uint64_t len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_encrypt(pub.data(), 64, msg.data(), msg.size(), nullptr, &len));
    Bytes ct(len);
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_encrypt(pub.data(), 64, msg.data(), msg.size(), ct.data(), &len));
    EXPECT_EQ(ct.size(), len);
    return ct;
}

// The output gets the ciphertext size minus 96, the C1 (64) and C3 (32) overhead. A ciphertext
// under 96 bytes gets an empty buffer, which leaves the refusal to the library's own checks.
uint32_t decrypt(const Bytes &priv, const Bytes &ct, Bytes &out) {
    out.assign(ct.size() >= 96 ? ct.size() - 96 : 0, 0);
    uint64_t len = out.size();
    const uint32_t rv = CommUtil_sm2_decrypt(priv.data(), 32, ct.data(), ct.size(), out.data(), &len);
    if (rv == COMMUTIL_OK) out.resize(len);
    return rv;
}

TEST(Sm2Standard, AnnexASignatureVerifies) {
    const Record &r = standard("SM2 signature");
    const Bytes pub = pubOf(r.bytes("PrivateKey"));
    const Bytes msg = r.bytes("Message");
    const Bytes id = r.bytes("Identity");
    const Bytes sig = concat(r.bytes("R"), r.bytes("S"));
    ASSERT_EQ(bytesOf("message digest"), msg);

    // Both a null identity and the record's identity verify the same signature, so Z, and
    // therefore e, comes out the same for both.
    EXPECT_EQ(COMMUTIL_OK, verify(pub, nullptr, msg, sig));
    EXPECT_EQ(COMMUTIL_OK, verify(pub, &id, msg, sig));
    const Bytes empty;
    // A non-null identity with length 0 is also treated as no identity and verifies.
    EXPECT_EQ(COMMUTIL_OK,
              CommUtil_sm2_verify_signature(pub.data(), 64, id.data(), 0, msg.data(), msg.size(), sig.data(), 64));
    const Bytes otherId = bytesOf("ALICE123@YAHOO.COM");
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, verify(pub, &otherId, msg, sig));
    Bytes otherMsg = msg;
    otherMsg.back() ^= 1;
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, verify(pub, nullptr, otherMsg, sig));
    // Bytes 0 and 31 are the ends of r, and bytes 32 and 63 are the ends of s.
    for (size_t at : {0u, 31u, 32u, 63u}) {
        Bytes bad = sig;
        bad[at] ^= 0x01;
        EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, verify(pub, nullptr, msg, bad)) << at;
    }

    // The same signature over e = SM3(Z || M) through the digest functions.
    const Bytes e = msgHash(pub, id, msg);
    // The core verifier takes e = SM3(Z||M) directly. With e from the wrong identity it returns
    // CRYPTO_FAIL, a different code from the FINAL_FAIL of the full verify.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_verify_signature_core(pub.data(), 64, e.data(), 32, sig.data(), 64));
    const Bytes e2 = msgHash(pub, otherId, msg);
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_sm2_verify_signature_core(pub.data(), 64, e2.data(), 32, sig.data(), 64));
}

TEST(Sm2Standard, AnnexCCiphertextDecrypts) {
    const Record &r = standard("SM2 encryption");
    // The parts are joined as C1x||C1y||C3||C2, the order CommUtil_sm2_decrypt reads.
    const Bytes ct = concat(concat(concat(r.bytes("C1x"), r.bytes("C1y")), r.bytes("C3")), r.bytes("C2"));
    Bytes plain;
    ASSERT_EQ(COMMUTIL_OK, decrypt(r.bytes("PrivateKey"), ct, plain));
    EXPECT_EQ(bytesOf("encryption standard"), plain);
    EXPECT_EQ(r.bytes("Plaintext"), plain);
}

TEST(Sm2Sign, RoundTripsAndIdentities) {
    const KeyPair k = newPair();
    const Bytes id = bytesOf("ALICE123@YAHOO.COM");
    const Bytes defaultId = bytesOf(COMMUTIL_SM2_DEFAULT_ID);
    for (size_t n : {1u, 14u, 32u, 33u, 1000u}) {
        Bytes msg(n);
        // The fill depends on n, so each size signs different data; for n=14, msg[0]=14 and
        // msg[1]=21.
        for (size_t i = 0; i < n; ++i) msg[i] = static_cast<unsigned char>(i * 7 + n);
        // Made with no identity: the default one.
        const Bytes sig = sign(k.priv, nullptr, msg);
        EXPECT_EQ(COMMUTIL_OK, verify(k.pub, &defaultId, msg, sig)) << n;
        EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, verify(k.pub, &id, msg, sig)) << n;
        const Bytes sigId = sign(k.priv, &id, msg);
        EXPECT_EQ(COMMUTIL_OK, verify(k.pub, &id, msg, sigId)) << n;
        EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, verify(k.pub, nullptr, msg, sigId)) << n;
        // A freshly generated key stands for any other public key, and it must refuse the
        // signature.
        EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, verify(newPair().pub, &id, msg, sigId)) << n;

        // signature_core over e from calc_msg_hash matches the identity signature.
        const Bytes e = msgHash(k.pub, id, msg);
        Bytes core(64);
        uint64_t len = core.size();
        // A core signature over e from calc_msg_hash verifies through the full verifier with the
        // same identity. Full signing is therefore core signing over that digest.
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_signature_core(k.priv.data(), 32, e.data(), 32, core.data(), &len));
        EXPECT_EQ(COMMUTIL_OK, verify(k.pub, &id, msg, core)) << n;
        EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 32, core.data(), 64));
        EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 32, sigId.data(), 64));
    }
}

// Values below 2^248 keep their 32-byte slot, zero-padded on the left.
TEST(Sm2Sign, ShortValuesArePadded) {
    const KeyPair k = newPair();
    const Bytes msg = bytesOf("short r and s");
    bool shortR = false, shortS = false;
    // Each half starts with a zero byte about once in 256 signatures, so 6000 tries miss one of
    // them with odds of about e^-23.
    for (int i = 0; i < 6000 && !(shortR && shortS); ++i) {
        // The buffer is six bytes longer than a signature and filled with 0xee, so the zeroing of
        // the tail can be seen.
        Bytes sig(70, 0xee);
        uint64_t len = sig.size();
        ASSERT_EQ(COMMUTIL_OK,
                  CommUtil_sm2_signature(k.priv.data(), 32, nullptr, 0, msg.data(), msg.size(), sig.data(), &len));
        ASSERT_EQ(64u, len);
        // The rest of the capacity is zeroed.
        EXPECT_EQ(Bytes(6, 0), Bytes(sig.begin() + 64, sig.end()));
        sig.resize(64);
        // Only signatures whose r or s starts with a zero byte are verified; the rest only go
        // through the length and tail checks.
        if (sig[0] != 0 && sig[32] != 0) continue;
        if (sig[0] == 0) shortR = true;
        if (sig[32] == 0) shortS = true;
        EXPECT_EQ(COMMUTIL_OK, verify(k.pub, nullptr, msg, sig));
    }
    EXPECT_TRUE(shortR);
    EXPECT_TRUE(shortS);
}

TEST(Sm2Sign, Arguments) {
    const KeyPair k = newPair();
    const Bytes msg = bytesOf("m");
    const Bytes e(32, 1);
    Bytes sig(64);
    uint64_t len = 0;
    // A null output with any length is a size query, and it sets len to 64.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_signature(k.priv.data(), 32, nullptr, 0, msg.data(), 1, nullptr, &len));
    EXPECT_EQ(64u, len);
    // One byte short gives BUFFER_TOO_SMALL and resets len to 64, which the following calls reuse.
    len = 63;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
              CommUtil_sm2_signature(k.priv.data(), 32, nullptr, 0, msg.data(), 1, sig.data(), &len));
    EXPECT_EQ(64u, len);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_signature(k.priv.data(), 31, nullptr, 0, msg.data(), 1, sig.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_signature(k.priv.data(), 32, nullptr, 0, msg.data(), 0, sig.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_signature(k.priv.data(), 32, nullptr, 0, nullptr, 1, sig.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_signature(k.priv.data(), 32, nullptr, 0, msg.data(), 1, sig.data(), nullptr));
    // A private key of 0 has no public key.
    const Bytes zero(32, 0);
    // The key of zero gets past the length checks but fails when the key is set up, with
    // CRYPTO_INIT_FAIL and not ARGUMENTBAD.
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_sm2_signature(zero.data(), 32, nullptr, 0, msg.data(), 1, sig.data(), &len));

    len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_signature_core(k.priv.data(), 32, e.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    len = 64;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_signature_core(k.priv.data(), 32, e.data(), 31, sig.data(), &len));

    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_verify_signature(k.pub.data(), 63, nullptr, 0, msg.data(), 1, sig.data(), 64));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_verify_signature(k.pub.data(), 64, nullptr, 0, msg.data(), 0, sig.data(), 64));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_verify_signature(k.pub.data(), 64, nullptr, 0, msg.data(), 1, nullptr, 64));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 33, sig.data(), 64));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_verify_signature_core(k.pub.data(), 64, e.data(), 32, nullptr, 64));

    // A public key off the curve is refused; so is an over-long identity.
    Bytes offCurve = k.pub;
    // Byte 40 lies in Y. The test expects the flipped point to be off the curve, so both verifiers
    // refuse it at setup.
    offCurve[40] ^= 0x08;
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL, verify(offCurve, nullptr, msg, sig));
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_sm2_verify_signature_core(offCurve.data(), 64, e.data(), 32, sig.data(), 64));
    const Bytes longId(COMMUTIL_SM2_MAX_ID_LEN, 'a');
    len = 64;
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_sm2_signature(k.priv.data(), 32, longId.data(), longId.size(), msg.data(), 1, sig.data(), &len));
    // Signature halves of other lengths are read as halves; they do not verify.
    const Bytes good = sign(k.priv, nullptr, msg);
    // Short signature lengths, even 0, are not argument errors; they reach the final check and
    // fail there.
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL,
              CommUtil_sm2_verify_signature(k.pub.data(), 64, nullptr, 0, msg.data(), 1, good.data(), 62));
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL,
              CommUtil_sm2_verify_signature(k.pub.data(), 64, nullptr, 0, msg.data(), 1, good.data(), 0));
}

TEST(Sm2MsgHash, ArgumentsAndIdentityLimit) {
    const KeyPair k = newPair();
    const Bytes msg = bytesOf("abc");
    const Bytes id = bytesOf("id");
    Bytes e(32);
    uint64_t len = 32;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, id.data(), 0, msg.data(), 3, e.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, nullptr, 2, msg.data(), 3, e.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, id.data(), 2, msg.data(), 0, e.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, id.data(), 2, msg.data(), 3, nullptr, &len));
    len = 31;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
              CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, id.data(), 2, msg.data(), 3, e.data(), &len));
    EXPECT_EQ(32u, len);

    const Bytes limit(COMMUTIL_SM2_MAX_ID_LEN, 'x');
    len = 32;
    // calc_msg_hash reports the identity limit as CRYPTO_FAIL, where signing gives
    // CRYPTO_INIT_FAIL.
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL,
              CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, limit.data(), limit.size(), msg.data(), 3, e.data(), &len));
    len = 32;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_calc_msg_hash(k.pub.data(), 64, limit.data(), limit.size() - 1, msg.data(), 3,
                                                      e.data(), &len));
    Bytes offCurve = k.pub;
    // The top bit of X is flipped, and the test expects CRYPTO_FAIL for the changed point.
    offCurve[0] ^= 0x80;
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL,
              CommUtil_sm2_calc_msg_hash(offCurve.data(), 64, id.data(), 2, msg.data(), 3, e.data(), &len));
}

TEST(Sm2Crypt, RoundTripsAndSizes) {
    const KeyPair k = newPair();
    for (size_t n : {1u, 19u, 32u, 33u, 64u, 4097u}) {
        Bytes msg(n);
        for (size_t i = 0; i < n; ++i) msg[i] = static_cast<unsigned char>(i ^ n);
        uint64_t len = 0;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), n, nullptr, &len));
        // Ciphertext is always the plaintext plus 96 bytes, e.g. 19 gives 115 and 4097 gives 4193.
        EXPECT_EQ(n + 96, len);
        // A capacity one byte short gives BUFFER_TOO_SMALL, and len still reports the full size.
        Bytes ct(n + 95);
        len = ct.size();
        EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), n, ct.data(), &len));
        EXPECT_EQ(n + 96, len);

        ct = encrypt(k.pub, msg);
        ASSERT_EQ(n + 96, ct.size());
        // C1 is a point of the curve.
        EXPECT_EQ(0u, CommUtil_ec_point_is_infinity_ex(COMMUTIL_EC_CURVE_SM2, ct.data(), 64));
        Bytes plain;
        ASSERT_EQ(COMMUTIL_OK, decrypt(k.priv, ct, plain)) << n;
        EXPECT_EQ(msg, plain);

        len = 0;
        EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_decrypt(k.priv.data(), 32, ct.data(), ct.size(), nullptr, &len));
        EXPECT_EQ(n, len);
        // The buffer holds n bytes but len claims n-1, so only the stated length causes the
        // refusal; for n=1 the stated length is 0.
        Bytes small(n - 1 + 1);
        len = n - 1;
        EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
                  CommUtil_sm2_decrypt(k.priv.data(), 32, ct.data(), ct.size(), small.data(), &len));
        EXPECT_EQ(n, len);
        // Another key does not decrypt it.
        EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, decrypt(newPair().priv, ct, plain));
    }
    // The output beyond the ciphertext is zeroed.
    const Bytes msg = bytesOf("hello");
    // "hello" needs 5+96 = 101 bytes, so the last 19 of the 120 must come back as zero and not
    // 0xee.
    Bytes ct(120, 0xee);
    uint64_t len = ct.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), msg.size(), ct.data(), &len));
    EXPECT_EQ(101u, len);
    EXPECT_EQ(Bytes(19, 0), Bytes(ct.begin() + 101, ct.end()));
}

TEST(Sm2Crypt, ShortC1CoordinateIsPadded) {
    const KeyPair k = newPair();
    const Bytes msg = bytesOf("padding");
    bool seen = false;
    // Each try has about 2/256 odds that C1x or C1y starts with a zero byte, so 4000 tries almost
    // always find one.
    for (int i = 0; i < 4000 && !seen; ++i) {
        const Bytes ct = encrypt(k.pub, msg);
        ASSERT_EQ(msg.size() + 96, ct.size());
        if (ct[0] != 0 && ct[32] != 0) continue;
        seen = true;
        Bytes plain;
        ASSERT_EQ(COMMUTIL_OK, decrypt(k.priv, ct, plain));
        EXPECT_EQ(msg, plain);
    }
    EXPECT_TRUE(seen);
}

// Every tampered or malformed ciphertext is refused without a crash.
TEST(Sm2Crypt, MalformedCiphertextsAreRefused) {
    const KeyPair k = newPair();
    const Bytes msg = bytesOf("a secret channel key");
    const Bytes ct = encrypt(k.pub, msg);
    Bytes plain;

    // The offsets hit both ends of C1x and C1y, C3 (64 to 95), and C2 (96 to the end).
    for (size_t at : std::vector<size_t>{0, 31, 32, 63, 64, 80, 95, 96, 100, ct.size() - 1}) {
        Bytes bad = ct;
        bad[at] ^= 0x01;
        EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, decrypt(k.priv, bad, plain)) << at;
    }
    // Below 96 bytes a ciphertext is ARGUMENTBAD; from 96 bytes on, a wrong length or a bad C1 is
    // CRYPTO_FAIL.
    struct Row {
        const char *name;
        Bytes ct;
        uint32_t rv;
    } rows[] = {
        {"95 bytes", Bytes(ct.begin(), ct.begin() + 95), COMMUTIL_ARGUMENTBAD},
        {"empty", Bytes(), COMMUTIL_ARGUMENTBAD},
        {"no C2", Bytes(ct.begin(), ct.begin() + 96), COMMUTIL_CRYPTO_FAIL},
        {"C2 cut short", Bytes(ct.begin(), ct.end() - 1), COMMUTIL_CRYPTO_FAIL},
        {"C2 too long", concat(ct, Bytes{0}), COMMUTIL_CRYPTO_FAIL},
        {"C1 zero", concat(Bytes(64, 0), Bytes(ct.begin() + 64, ct.end())), COMMUTIL_CRYPTO_FAIL},
        {"C1 all ones", concat(Bytes(64, 0xff), Bytes(ct.begin() + 64, ct.end())), COMMUTIL_CRYPTO_FAIL},
    };
    for (const auto &r : rows) {
        // One spare byte of capacity keeps the output size from being the reason for a refusal.
        Bytes out(r.ct.size() + 1);
        uint64_t len = out.size();
        // The empty row passes a null pointer with length 0.
        EXPECT_EQ(r.rv, CommUtil_sm2_decrypt(k.priv.data(), 32, r.ct.empty() ? nullptr : r.ct.data(), r.ct.size(),
                                             out.data(), &len))
            << r.name;
    }
    uint64_t len = 64;
    Bytes out(64);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_decrypt(k.priv.data(), 31, ct.data(), ct.size(), out.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_decrypt(k.priv.data(), 32, ct.data(), ct.size(), out.data(), nullptr));

    // Encryption arguments and a public key off the curve.
    len = 0;
    // An empty message, a 65-byte public key and a null length pointer are each ARGUMENTBAD, even
    // in a size query.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), 0, nullptr, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(k.pub.data(), 65, msg.data(), 1, nullptr, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(k.pub.data(), 64, msg.data(), 1, nullptr, nullptr));
    Bytes offCurve = k.pub;
    offCurve[63] ^= 0x01;
    // A public key off the curve fails at setup with CRYPTO_INIT_FAIL, even when only the size is
    // asked for.
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL, CommUtil_sm2_encrypt(offCurve.data(), 64, msg.data(), 1, nullptr, &len));
}

TEST(Sm2Keys, GenerateWritesPublicFirst) {
    const KeyPair k = newPair();
    EXPECT_EQ(k.pub, pubOf(k.priv));
    EXPECT_NE(k.priv, newPair().priv);

    Bytes pub(64, 0xaa), priv(32, 0xbb);
    // A 63-byte public buffer gives BUFFER_TOO_SMALL before anything is written; both buffers keep
    // their fill patterns.
    uint64_t pubLen = 63, privLen = 32;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sm2_genkey(pub.data(), &pubLen, priv.data(), &privLen));
    EXPECT_EQ(64u, pubLen);
    EXPECT_EQ(Bytes(64, 0xaa), pub);
    EXPECT_EQ(Bytes(32, 0xbb), priv);

    pubLen = 64;
    privLen = 31;
    // With room for the public key but a 31-byte private buffer, the public key is already written
    // while the private buffer stays untouched.
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sm2_genkey(pub.data(), &pubLen, priv.data(), &privLen));
    EXPECT_EQ(32u, privLen);
    EXPECT_EQ(64u, pubLen);
    EXPECT_NE(Bytes(64, 0xaa), pub);
    EXPECT_EQ(Bytes(32, 0xbb), priv);

    // A null public buffer or a null private length pointer is ARGUMENTBAD.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_genkey(nullptr, &pubLen, priv.data(), &privLen));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_genkey(pub.data(), &pubLen, priv.data(), nullptr));
    // Step 1 of the key agreement is the same generator with the outputs swapped.
    pubLen = 64;
    privLen = 32;
    // Step 1 takes the private outputs first; the public key it writes must match the one derived
    // from its private key.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_keyagreement_step1(priv.data(), &privLen, pub.data(), &pubLen));
    EXPECT_EQ(pub, pubOf(priv));
}

}  // namespace
