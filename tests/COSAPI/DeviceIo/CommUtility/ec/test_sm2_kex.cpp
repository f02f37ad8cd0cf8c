// SM2 key agreement: both sides agree, the confirmations match, the result
// equals the one computed from the formula, and bad input is refused.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "EcTestSupport.h"

using namespace ectest;

namespace {

// kA, kB and the 64-byte kG are hashed, in that order, between the identity and the public key in
// zValue. kN is the modulus n used by tValue and sharedPoint. All four are big-endian hex that
// hex() turns into bytes.
const char *kA = "fffffffeffffffffffffffffffffffffffffffff00000000fffffffffffffffc";
const char *kB = "28e9fa9e9d9f5e344d5a9e4bcf6509a7f39789f515ab8f92ddbcbd414d940e93";
const char *kG =
    "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"
    "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0";
const char *kN = "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123";

// Copies the characters without a terminating NUL, so "A" gives one byte, and id.size() is the
// identity length that zValue turns into a bit count.
Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A long-term key pair: pub is 64 bytes with x in the first 32 and y in the last 32, and priv is
// 32 bytes.
struct Party {
    Bytes pub = Bytes(64);
    Bytes priv = Bytes(32);
    Bytes id;
};

// Uses EXPECT_EQ because gtest's ASSERT_* can only be used in functions returning void. A failed
// key generation is recorded, but the party is still returned.
Party newParty(const std::string &id) {
    Party p;
    p.id = bytesOf(id);
    // These lengths are in/out: capacities on entry, written lengths on return.
    uint64_t pubLen = 64, privLen = 32;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_genkey(p.pub.data(), &pubLen, p.priv.data(), &privLen));
    return p;
}

struct Ephemeral {
    Bytes priv = Bytes(32);
    Bytes pub = Bytes(64);
};

// Makes the initiator's ephemeral pair. Each call gives fresh values, so every loop round in
// BothSidesAgree agrees on new keys.
Ephemeral step1() {
    Ephemeral e;
    uint64_t privLen = 32, pubLen = 64;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_keyagreement_step1(e.priv.data(), &privLen, e.pub.data(), &pubLen));
    return e;
}

// The result of step2: the return code, the responder's own ephemeral pair made inside step2, the
// derived key, and the two 32-byte confirmation values SB and S2.
struct Responder {
    uint32_t rv;
    Ephemeral eph;
    Bytes key, sb, s2;
};

// Runs the responder b against initiator a, whose ephemeral public key is ra. Every output buffer
// is sized before the call, so the key is exactly klen bytes.
Responder step2(const Party &a, const Bytes &ra, const Party &b, uint64_t klen, const Bytes *peerId = nullptr) {
    Responder r;
    r.key.assign(klen, 0);
    r.sb.assign(32, 0);
    r.s2.assign(32, 0);
    uint64_t rPrivLen = 32, rPubLen = 64, sbLen = 32, s2Len = 32;
    // peerId replaces the initiator identity that the responder hashes. This lets a test make the
    // two sides disagree on ZA.
    const Bytes &aId = peerId ? *peerId : a.id;
    r.rv = CommUtil_sm2_keyagreement_step2(a.pub.data(), 64, ra.data(), 64, b.priv.data(), 32, aId.data(), aId.size(),
                                           b.id.data(), b.id.size(), r.eph.priv.data(), &rPrivLen, r.eph.pub.data(),
                                           &rPubLen, r.key.data(), klen, r.sb.data(), &sbLen, r.s2.data(), &s2Len);
    return r;
}

struct Initiator {
    uint32_t rv;
    Bytes key, sa;
};

// Runs the initiator a against b's ephemeral public key rb. sb is the responder's confirmation to
// check, and SA comes back in the result.
Initiator step3(const Party &a, const Ephemeral &ea, const Party &b, const Bytes &rb, const Bytes *sb, uint64_t klen) {
    Initiator i;
    i.key.assign(klen, 0);
    i.sa.assign(32, 0);
    uint64_t saLen = 32;
    // A null sb is passed as a null pointer with length 0. ConfirmationChecks shows that this
    // derives the key without any check.
    i.rv = CommUtil_sm2_keyagreement_step3(
        a.priv.data(), 32, ea.priv.data(), 32, b.pub.data(), 64, rb.data(), 64, a.id.data(), a.id.size(), b.id.data(),
        b.id.size(), sb ? sb->data() : nullptr, sb ? sb->size() : 0, i.key.data(), klen, i.sa.data(), &saLen);
    return i;
}

// ---- the agreement computed from its definition --------------------------------

Bytes sm3(const Bytes &data) { return digest("SM3", data); }

// Prefixes the identity's bit length as two big-endian bytes and hashes the prefix, the identity,
// kA, kB, kG and the public key. For example, a 1-byte id gives 8 bits, so the prefix is 00 08,
// and an 18-byte id gives 144 bits, so the prefix is 00 90.
Bytes zValue(const Bytes &id, const Bytes &pub) {
    const unsigned bits = static_cast<unsigned>(id.size() * 8);
    Bytes in{static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    for (const Bytes &part : {id, hex(kA), hex(kB), hex(kG), pub}) in = concat(in, part);
    return sm3(in);
}

// t = (d + x-bar(R) r) mod n
BIGNUM *tValue(const Bytes &d, const Bytes &r, const Bytes &ephPub, BN_CTX *ctx) {
    // Only the first 32 bytes of ephPub are read, which is the x coordinate.
    BIGNUM *n = BN_bin2bn(hex(kN).data(), 32, nullptr);
    BIGNUM *x = BN_bin2bn(ephPub.data(), 32, nullptr);
    // Keeps the low 127 bits of x and then sets bit 127, so x-bar lies in [2^127, 2^128). If the
    // low bits were all zero, x-bar would be exactly 2^127.
    BN_mask_bits(x, 127);
    BN_set_bit(x, 127);
    BIGNUM *rr = BN_bin2bn(r.data(), 32, nullptr);
    BIGNUM *t = BN_bin2bn(d.data(), 32, nullptr);
    // x is reused to hold x-bar·r mod n, and t then becomes d + that product mod n.
    BN_mod_mul(x, x, rr, n, ctx);
    BN_mod_add(t, t, x, n, ctx);
    BN_free(n);
    BN_free(x);
    BN_free(rr);
    return t;
}

// (xU, yU) = (tA tB) G, since U = tA (PB + x-bar(RB) RB) = tA tB G.
Bytes sharedPoint(const Party &a, const Ephemeral &ea, const Party &b, const Ephemeral &eb) {
    // This test holds both sides' private values, so it can form tA·tB directly. A real party
    // cannot do this.
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *n = BN_bin2bn(hex(kN).data(), 32, nullptr);
    BIGNUM *ta = tValue(a.priv, ea.priv, ea.pub, ctx);
    BIGNUM *tb = tValue(b.priv, eb.priv, eb.pub, ctx);
    BN_mod_mul(ta, ta, tb, n, ctx);
    Bytes k(32);
    // Pads to 32 big-endian bytes, so a product with leading zero bytes still gives a full-length
    // scalar for private2public.
    BN_bn2binpad(ta, k.data(), 32);
    BN_free(n);
    BN_free(ta);
    BN_free(tb);
    BN_CTX_free(ctx);
    Bytes point(64);
    size_t len = 64;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_CURVE_SM2, k.data(), 32, point.data(), &len));
    return point;
}

// Hashes z followed by a 4-byte big-endian counter that starts at 1. Each round adds 32 bytes, and
// the result is cut to klen. For klen 33 there are two rounds (64 bytes) kept to 33, and for klen
// 129 there are five rounds (160 bytes) kept to 129.
Bytes kdf(const Bytes &z, size_t klen) {
    Bytes out;
    for (uint32_t ct = 1; out.size() < klen; ++ct)
        out =
            concat(out, sm3(concat(z, Bytes{static_cast<unsigned char>(ct >> 24), static_cast<unsigned char>(ct >> 16),
                                            static_cast<unsigned char>(ct >> 8), static_cast<unsigned char>(ct)})));
    out.resize(klen);
    return out;
}

// Checks the library against itself and against the formulas above. It needs the identities, the
// long-term keys and both ephemeral keys.
TEST(Sm2KeyAgreement, BothSidesAgree) {
    const Party a = newParty("ALICE123@YAHOO.COM");
    const Party b = newParty("BILL456@YAHOO.COM");
    // These lengths cover less than one digest, exactly one, one byte more than one, and several
    // digests.
    for (uint64_t klen : {1u, 16u, 32u, 33u, 129u}) {
        const Ephemeral ea = step1();
        const Responder r = step2(a, ea.pub, b, klen);
        ASSERT_EQ(COMMUTIL_OK, r.rv);
        const Initiator i = step3(a, ea, b, r.eph.pub, &r.sb, klen);
        ASSERT_EQ(COMMUTIL_OK, i.rv) << klen;
        EXPECT_EQ(r.key, i.key) << klen;
        EXPECT_EQ(r.s2, i.sa) << klen;
        // SB and S2 differ only in their prefix byte, 02 versus 03, so they must never be equal.
        EXPECT_NE(r.sb, r.s2);
        // Checks that the responder's ephemeral public key belongs to the private key step2
        // returned.
        EXPECT_EQ(r.eph.pub, [&] {
            Bytes p(64);
            size_t len = 64;
            CommUtil_ec_private2public_ex(COMMUTIL_EC_CURVE_SM2, r.eph.priv.data(), 32, p.data(), &len);
            return p;
        }());

        // The same values from the definition.
        const Bytes v = sharedPoint(a, ea, b, r.eph);
        const Bytes za = zValue(a.id, a.pub), zb = zValue(b.id, b.pub);
        // v is x||y, so the KDF input below is xV||yV||ZA||ZB.
        const Bytes xv(v.begin(), v.begin() + 32), yv(v.begin() + 32, v.end());
        EXPECT_EQ(kdf(concat(concat(v, za), zb), klen), r.key) << klen;
        // h = SM3(xV||ZA||ZB||RA||RB). SB and S2 both hash yV and h, each behind its own prefix
        // byte.
        const Bytes h = sm3(concat(concat(concat(concat(xv, za), zb), ea.pub), r.eph.pub));
        EXPECT_EQ(sm3(concat(concat(Bytes{0x02}, yv), h)), r.sb);
        EXPECT_EQ(sm3(concat(concat(Bytes{0x03}, yv), h)), r.s2);
    }
}

// Ties zValue to the library's own message digest e = SM3(Z||M), so a fault in zValue shows up
// here apart from the key agreement.
TEST(Sm2KeyAgreement, ZValueMatchesTheMessageDigest) {
    const Party a = newParty("ALICE123@YAHOO.COM");
    const Bytes msg = bytesOf("message");
    Bytes e(32);
    uint64_t len = 32;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_calc_msg_hash(a.pub.data(), 64, a.id.data(), a.id.size(), msg.data(),
                                                      msg.size(), e.data(), &len));
    EXPECT_EQ(sm3(concat(zValue(a.id, a.pub), msg)), e);
}

TEST(Sm2KeyAgreement, ConfirmationChecks) {
    const Party a = newParty("A");
    const Party b = newParty("B");
    const Ephemeral ea = step1();
    const Responder r = step2(a, ea.pub, b, 16);
    ASSERT_EQ(COMMUTIL_OK, r.rv);

    // No SB: the key is derived without a check.
    Initiator i = step3(a, ea, b, r.eph.pub, nullptr, 16);
    EXPECT_EQ(COMMUTIL_OK, i.rv);
    EXPECT_EQ(r.key, i.key);

    // Three bad SB values: one byte short, one bit flipped in byte 7, and S2, which has the right
    // length but the wrong prefix.
    const Bytes shortSb(r.sb.begin(), r.sb.end() - 1);
    Bytes wrongSb = r.sb;
    wrongSb[7] ^= 0x20;
    for (const Bytes &sb : {shortSb, wrongSb, r.s2}) {
        i = step3(a, ea, b, r.eph.pub, &sb, 16);
        EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, i.rv);
        EXPECT_EQ(Bytes(16, 0), i.key);  // an unconfirmed key is not left behind
    }

    // Identities that differ between the sides give different keys, and SB fails.
    const Bytes wrongId = bytesOf("not A");
    // The responder hashes "not A" as the initiator's identity, so its ZA, key and SB differ from
    // the initiator's.
    const Responder mismatched = step2(a, ea.pub, b, 16, &wrongId);
    ASSERT_EQ(COMMUTIL_OK, mismatched.rv);
    i = step3(a, ea, b, mismatched.eph.pub, &mismatched.sb, 16);
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, i.rv);
    // Without SB nothing is checked and step3 succeeds, yet the two keys differ.
    i = step3(a, ea, b, mismatched.eph.pub, nullptr, 16);
    EXPECT_NE(mismatched.key, i.key);

    // SB and S2 are optional; SA likewise.
    Bytes key(16), rb(64), rbPriv(32);
    uint64_t rbLen = 64, rbPrivLen = 32;
    // A null SB, S2 and their lengths are accepted. An id length of 1 is the whole of "A" and "B".
    ASSERT_EQ(COMMUTIL_OK,
              CommUtil_sm2_keyagreement_step2(a.pub.data(), 64, ea.pub.data(), 64, b.priv.data(), 32, a.id.data(), 1,
                                              b.id.data(), 1, rbPriv.data(), &rbPrivLen, rb.data(), &rbLen, key.data(),
                                              16, nullptr, nullptr, nullptr, nullptr));
    Bytes keyA(16);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_keyagreement_step3(a.priv.data(), 32, ea.priv.data(), 32, b.pub.data(), 64,
                                                           rb.data(), 64, a.id.data(), 1, b.id.data(), 1, nullptr, 0,
                                                           keyA.data(), 16, nullptr, nullptr));
    EXPECT_EQ(key, keyA);
}

TEST(Sm2KeyAgreement, Arguments) {
    const Party a = newParty("A");
    const Party b = newParty("B");
    const Ephemeral ea = step1();
    Bytes rbPriv(32), rb(64), key(32), sb(32), s2(32);
    uint64_t rbPrivLen = 32, rbLen = 64, sbLen = 32, s2Len = 32;
    // The lambda captures the length variables by reference, so whatever one call writes back is
    // what the next call sees.
    auto s2call = [&](const Bytes &peerPub, const Bytes &peerEph, uint64_t klen, uint64_t idLen = 1) {
        return CommUtil_sm2_keyagreement_step2(peerPub.data(), 64, peerEph.data(), 64, b.priv.data(), 32, a.id.data(),
                                               idLen, b.id.data(), 1, rbPriv.data(), &rbPrivLen, rb.data(), &rbLen,
                                               key.data(), klen, sb.data(), &sbLen, s2.data(), &s2Len);
    };
    // A key length of 0 and an initiator id length of 0 are refused as bad arguments. A length one
    // above COMMUTIL_SM2_MAX_KLEN fails as a crypto error instead.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, s2call(a.pub, ea.pub, 0));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, s2call(a.pub, ea.pub, 16, 0));
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, s2call(a.pub, ea.pub, COMMUTIL_SM2_MAX_KLEN + 1));
    Bytes offCurve = ea.pub;
    // Flips one bit in the x coordinate. The test expects that point to be refused whether it is
    // used as the ephemeral key or as the long-term key.
    offCurve[12] ^= 0x02;
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, s2call(a.pub, offCurve, 16));
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, s2call(offCurve, ea.pub, 16));
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, s2call(Bytes(64, 0), ea.pub, 16));

    // Output capacities: RB, then rB, then SB and S2.
    rbLen = 63;
    // Each too-small call writes back the size it needs. That restores the capacity, so the next
    // shortened length is the only one still too small, and this shows the order RB, rB, SB, S2.
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, s2call(a.pub, ea.pub, 16));
    EXPECT_EQ(64u, rbLen);
    rbPrivLen = 31;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, s2call(a.pub, ea.pub, 16));
    EXPECT_EQ(32u, rbPrivLen);
    sbLen = 31;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, s2call(a.pub, ea.pub, 16));
    EXPECT_EQ(32u, sbLen);
    s2Len = 31;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, s2call(a.pub, ea.pub, 16));
    EXPECT_EQ(32u, s2Len);
    // This successful call fills rb and sb, which s3call below relies on.
    ASSERT_EQ(COMMUTIL_OK, s2call(a.pub, ea.pub, 16));

    Bytes sa(32);
    uint64_t saLen = 32;
    auto s3call = [&](const Bytes &peerPub, const Bytes &peerEph, uint64_t klen, uint64_t privLen = 32) {
        return CommUtil_sm2_keyagreement_step3(a.priv.data(), privLen, ea.priv.data(), 32, peerPub.data(), 64,
                                               peerEph.data(), 64, a.id.data(), 1, b.id.data(), 1, sb.data(), 32,
                                               key.data(), klen, sa.data(), &saLen);
    };
    EXPECT_EQ(COMMUTIL_OK, s3call(b.pub, rb, 16));
    // A private key length of 31 is a bad argument, not a crypto failure.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, s3call(b.pub, rb, 16, 31));
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, s3call(b.pub, rb, COMMUTIL_SM2_MAX_KLEN + 1));
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, s3call(b.pub, offCurve, 16));
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, s3call(offCurve, rb, 16));
    saLen = 31;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, s3call(b.pub, rb, 16));
    EXPECT_EQ(32u, saLen);
    // A null responder id or a null key buffer is refused even though its length is nonzero.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_keyagreement_step3(a.priv.data(), 32, ea.priv.data(), 32, b.pub.data(),
                                                                    64, rb.data(), 64, a.id.data(), 1, nullptr, 1,
                                                                    sb.data(), 32, key.data(), 16, sa.data(), &saLen));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_keyagreement_step3(a.priv.data(), 32, ea.priv.data(), 32, b.pub.data(),
                                                                    64, rb.data(), 64, a.id.data(), 1, b.id.data(), 1,
                                                                    sb.data(), 32, nullptr, 16, sa.data(), &saLen));
}

}  // namespace
