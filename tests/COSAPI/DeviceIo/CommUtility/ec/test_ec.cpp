// Point helpers, ECDSA (low-S, canonical, recovery), Ed25519 and the
// curve-id dispatch.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <functional>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "EcTestSupport.h"

using namespace ectest;

namespace {

// One row of reference values: the library's curve id, a display name, and the generator x,
// generator y, group order and field prime as 64-digit hex strings. The tests compare these
// against what the library returns.
struct Curve {
    uint8_t id;
    const char *name;
    const char *gx, *gy, *order, *prime;
};

const Curve kCurves[] = {
    {COMMUTIL_EC_CURVE_SECP256K1, "secp256k1", "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
     "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
     "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"},
    {COMMUTIL_EC_CURVE_P256, "P-256", "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
     "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"},
    {COMMUTIL_EC_CURVE_SM2, "SM2", "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7",
     "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0",
     "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123",
     "fffffffeffffffffffffffffffffffffffffffff00000000ffffffffffffffff"},
};

// A linear search over kCurves; an id with no row throws std::invalid_argument.
const Curve &curveOf(uint8_t id) {
    for (const auto &c : kCurves)
        if (c.id == id) return c;
    throw std::invalid_argument("curve");
}

// Writes value big-endian into the last 8 of 32 bytes. For example, scalar(258) is 30 zero bytes
// followed by 01 02.
Bytes scalar(uint64_t value) {
    Bytes out(32, 0);
    for (int i = 0; i < 8; ++i) out[31 - i] = static_cast<unsigned char>(value >> (8 * i));
    return out;
}

// (a - b) as 32 bytes; a > b.
Bytes subtract(const Bytes &a, const Bytes &b) {
    // Both inputs are read as unsigned big-endian numbers, and BN_bn2binpad left-pads the
    // difference with zeros to 32 bytes. The tests use it for p - y to negate a point and for n -
    // s to build the high-S twin.
    BIGNUM *x = BN_bin2bn(a.data(), static_cast<int>(a.size()), nullptr);
    BIGNUM *y = BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
    BN_sub(x, x, y);
    Bytes out(32);
    BN_bn2binpad(x, out.data(), 32);
    BN_free(x);
    BN_free(y);
    return out;
}

Bytes pubOf(uint8_t curve, const Bytes &priv) {
    Bytes pub(64);
    size_t len = pub.size();
    // EXPECT rather than ASSERT lets a failure be reported while the caller goes on. The result is
    // cut to the reported length, which is 64 for the kCurves ids.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(curve, priv.data(), priv.size(), pub.data(), &len));
    pub.resize(len);
    return pub;
}

// pub is optional. When it is null, the call gets null with length 0; otherwise the key goes along
// so the library can check it against priv.
Bytes sign(uint8_t curve, const Bytes &priv, const Bytes &digest, const Bytes *pub = nullptr) {
    Bytes sig(64);
    size_t len = sig.size();
    EXPECT_EQ(COMMUTIL_OK,
              CommUtil_ec_signature_ex(curve, priv.data(), priv.size(), pub ? pub->data() : nullptr,
                                       pub ? pub->size() : 0, digest.data(), digest.size(), sig.data(), &len));
    EXPECT_EQ(64u, len);
    return sig;
}

uint32_t verify(uint8_t curve, const Bytes &pub, const Bytes &digest, const Bytes &sig) {
    return CommUtil_ec_verify_signature_ex(curve, pub.data(), pub.size(), digest.data(), digest.size(), sig.data(),
                                           sig.size());
}

// SHA-256 of the two bytes {i, 0x5a} gives a distinct, repeatable 32-byte private key for each i.
// privFor(i + 100) supplies keys unrelated to the signer.
Bytes privFor(int i) { return digest("SHA256", Bytes{static_cast<unsigned char>(i), 0x5a}); }

TEST(EcPoints, PrivateKeyOneIsTheGenerator) {
    for (const auto &c : kCurves) {
        // 1·G is G, so the public key of scalar 1 must equal gx followed by gy.
        EXPECT_EQ(concat(hex(c.gx), hex(c.gy)), pubOf(c.id, scalar(1))) << c.name;
    }
}

TEST(EcPoints, PrivateToPublicSizeRuleAndArguments) {
    const Bytes one = scalar(1);
    unsigned char out[64];
    size_t len = 0;
    // A null output buffer is a size query: it succeeds and sets len to 64.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(0, one.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    len = 63;
    // A buffer that is too small is refused, and len still reports the size needed.
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_ec_private2public_ex(0, one.data(), 32, out, &len));
    EXPECT_EQ(64u, len);
    len = 64;
    // The private key must be exactly 32 bytes. A null key or a null length pointer is refused as
    // an argument error.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_private2public_ex(0, one.data(), 31, out, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_private2public_ex(0, nullptr, 32, out, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_private2public_ex(0, one.data(), 32, out, nullptr));
    // A zero scalar has no public point.
    const Bytes zero(32, 0);
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_ec_private2public_ex(1, zero.data(), 32, out, &len));
}

TEST(EcPoints, CompressRoundTripAndParity) {
    for (const auto &c : kCurves) {
        for (int i = 1; i <= 8; ++i) {
            // Eight derived keys per curve. Each point must compress and then decompress back to
            // itself.
            const Bytes point = pubOf(c.id, privFor(i));
            Bytes comp(33);
            size_t len = comp.size();
            ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_point2compress_ex(c.id, point.data(), 64, comp.data(), &len));
            ASSERT_EQ(33u, len);
            // The prefix is 02 for even y and 03 for odd y, judged from y's last byte. Bytes 1..32
            // are x unchanged.
            EXPECT_EQ((point[63] & 1) ? 0x03 : 0x02, comp[0]) << c.name;
            EXPECT_EQ(0, std::memcmp(comp.data() + 1, point.data(), 32));
            Bytes back(64);
            len = back.size();
            ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_compress2point_ex(c.id, comp.data(), 33, back.data(), &len));
            EXPECT_EQ(64u, len);
            EXPECT_EQ(point, back) << c.name;
        }
    }
}

TEST(EcPoints, CompressRefusesBadInput) {
    const Bytes g = pubOf(1, scalar(1));
    Bytes comp(33);
    size_t len = 0;
    // The size query for compression answers 33.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_point2compress_ex(1, g.data(), 64, nullptr, &len));
    EXPECT_EQ(33u, len);
    len = 32;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_ec_point2compress_ex(1, g.data(), 64, comp.data(), &len));
    EXPECT_EQ(33u, len);
    len = 33;
    // A 63-byte point is an argument error.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_point2compress_ex(1, g.data(), 63, comp.data(), &len));

    Bytes offCurve = g;
    // Flipping y's low bit changes G, and compression is expected to refuse the changed point
    // instead of encoding its x.
    offCurve[63] ^= 1;
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_ec_point2compress_ex(1, offCurve.data(), 64, comp.data(), &len));

    // Prefixes other than 02 and 03, and an x with no point above it.
    Bytes out(64);
    // Each of these prefixes is refused, even with G's valid x behind it.
    for (unsigned char prefix : {0x00, 0x01, 0x04, 0x06, 0xff}) {
        Bytes bad = concat(Bytes{prefix}, Bytes(g.begin(), g.begin() + 32));
        len = out.size();
        EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_ec_compress2point_ex(1, bad.data(), 33, out.data(), &len))
            << int(prefix);
    }
    int refused = 0;
    // For prefix 02 and x = 1..39, each candidate must either decode or be refused as having no
    // point. At least one must be refused.
    for (uint64_t x = 1; x < 40; ++x) {
        Bytes candidate = concat(Bytes{0x02}, scalar(x));
        len = out.size();
        const uint32_t rv = CommUtil_ec_compress2point_ex(1, candidate.data(), 33, out.data(), &len);
        EXPECT_TRUE(rv == COMMUTIL_OK || rv == COMMUTIL_CRYPTO_FAIL);
        if (rv == COMMUTIL_CRYPTO_FAIL) ++refused;
    }
    EXPECT_GT(refused, 0);
    // x = p is out of the field.
    Bytes xp = concat(Bytes{0x02}, hex(curveOf(1).prime));
    len = out.size();
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_ec_compress2point_ex(1, xp.data(), 33, out.data(), &len));
}

TEST(EcPoints, AddAndInfinity) {
    for (const auto &c : kCurves) {
        const Bytes g = pubOf(c.id, scalar(1));
        const Bytes g2 = pubOf(c.id, scalar(2));
        const Bytes g5 = pubOf(c.id, scalar(5));
        Bytes out(64);
        size_t len = out.size();
        // G + G must equal the public key of scalar 2, and 2G + 3G that of scalar 5.
        ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_point_add_ex(c.id, g.data(), 64, g.data(), 64, out.data(), &len));
        EXPECT_EQ(g2, out) << c.name;
        len = out.size();
        ASSERT_EQ(COMMUTIL_OK,
                  CommUtil_ec_point_add_ex(c.id, g2.data(), 64, pubOf(c.id, scalar(3)).data(), 64, out.data(), &len));
        EXPECT_EQ(g5, out) << c.name;

        // P + (-P) is the point at infinity: success with nothing written.
        Bytes negG = concat(Bytes(g.begin(), g.begin() + 32), subtract(hex(c.prime), Bytes(g.begin() + 32, g.end())));
        len = out.size();
        EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_point_add_ex(c.id, g.data(), 64, negG.data(), 64, out.data(), &len));
        EXPECT_EQ(0u, len) << c.name;

        // A finite point gives 0. The all-zero encoding is refused instead of read as infinity,
        // and a 65-byte input is an argument error.
        EXPECT_EQ(0u, CommUtil_ec_point_is_infinity_ex(c.id, g5.data(), 64));
        const Bytes zeros(64, 0);
        EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_ec_point_is_infinity_ex(c.id, zeros.data(), 64));
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_point_is_infinity_ex(c.id, g.data(), 65));
    }
    // The size answer comes before the points are looked at; bad points are refused.
    const Bytes zeros(64, 0);
    const Bytes g = pubOf(0, scalar(1));
    size_t len = 0;
    // Even for two all-zero points, a size query succeeds and answers 64.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_point_add_ex(0, zeros.data(), 64, zeros.data(), 64, nullptr, &len));
    EXPECT_EQ(64u, len);
    Bytes out(64);
    len = 63;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_ec_point_add_ex(0, g.data(), 64, g.data(), 64, out.data(), &len));
    EXPECT_EQ(64u, len);
    len = 64;
    // Adding the all-zero encoding is a crypto failure, while a 32-byte first point is an argument
    // error.
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_ec_point_add_ex(0, g.data(), 64, zeros.data(), 64, out.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_point_add_ex(0, g.data(), 32, g.data(), 64, out.data(), &len));
}

TEST(EcPoints, GroupOrder) {
    for (const auto &c : kCurves) {
        Bytes out(32);
        size_t len = out.size();
        // The order comes back as 32 big-endian bytes and must match the table.
        ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_get_order_ex(c.id, out.data(), &len));
        EXPECT_EQ(32u, len);
        EXPECT_EQ(hex(c.order), out) << c.name;
    }
    size_t len = 0;
    // The same rules apply here: a size query answers 32, 31 bytes is too small, and a null length
    // pointer is refused.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_get_order_ex(1, nullptr, &len));
    EXPECT_EQ(32u, len);
    unsigned char small[31];
    len = sizeof small;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_ec_get_order_ex(1, small, &len));
    EXPECT_EQ(32u, len);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_get_order_ex(1, small, nullptr));
}

TEST(EcSignature, CanonicalTest) {
    // Each row sets the first two bytes of r and of s; every other byte stays 0x11.
    struct Row {
        unsigned char r0, r1, s0, s1;
        uint32_t expected;
    } rows[] = {
        {0x80, 0x00, 0x12, 0x00, 0}, {0x00, 0x7f, 0x12, 0x00, 0}, {0x00, 0x80, 0x12, 0x00, 1},
        {0x7f, 0xff, 0x7f, 0xff, 1}, {0x12, 0x00, 0x80, 0x00, 0}, {0x12, 0x00, 0x00, 0x00, 0},
        {0x01, 0x00, 0x00, 0xff, 1},
    };
    // Going by the rows, a half is refused when its first byte has the top bit set, or when it
    // starts with 0x00 followed by a byte below 0x80. Pairs such as 00 80 and 00 ff pass, so a
    // leading zero is allowed only before a byte whose top bit is set.
    for (const auto &r : rows) {
        Bytes sig(64, 0x11);
        sig[0] = r.r0;
        sig[1] = r.r1;
        sig[32] = r.s0;
        sig[33] = r.s1;
        EXPECT_EQ(r.expected, CommUtil_Inner_ec_is_canonical(sig.data(), sig.size()))
            << std::hex << int(r.r0) << " " << int(r.r1) << " " << int(r.s0) << " " << int(r.s1);
    }
    const Bytes sig(64, 0x11);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Inner_ec_is_canonical(sig.data(), 63));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Inner_ec_is_canonical(nullptr, 64));
}

// Every signature is low-S and canonical and verifies, as does its high-S twin;
// exactly the right recovery id gives the signer back.
TEST(EcSignature, LowSCanonicalVerifiesAndRecovers) {
    for (uint8_t id : {COMMUTIL_EC_CURVE_SECP256K1, COMMUTIL_EC_CURVE_P256}) {
        const Curve &c = curveOf(id);
        const Bytes order = hex(c.order);
        // half is floor(n / 2), and a low-S signature has s <= half.
        BIGNUM *half = BN_bin2bn(order.data(), 32, nullptr);
        BN_rshift1(half, half);
        for (int i = 0; i < 12; ++i) {
            const Bytes priv = privFor(i);
            const Bytes pub = pubOf(id, priv);
            const Bytes dgst = digest("SHA256", Bytes{static_cast<unsigned char>(i)});
            // Signed without a public key.
            const Bytes sig = sign(id, priv, dgst);

            BIGNUM *s = BN_bin2bn(sig.data() + 32, 32, nullptr);
            EXPECT_LE(BN_cmp(s, half), 0) << c.name;
            BN_free(s);
            EXPECT_EQ(1u, CommUtil_Inner_ec_is_canonical(sig.data(), 64));
            EXPECT_EQ(COMMUTIL_OK, verify(id, pub, dgst, sig)) << c.name;

            // n - s is the high-S twin, and verification accepts it too. So signing yields low S,
            // but verification does not demand it.
            const Bytes highS =
                concat(Bytes(sig.begin(), sig.begin() + 32), subtract(order, Bytes(sig.begin() + 32, sig.end())));
            EXPECT_EQ(COMMUTIL_OK, verify(id, pub, dgst, highS)) << c.name;

            int matches = 0;
            // Of recovery ids 0 and 1, exactly one must give back the signer's key. The other may
            // fail or give a different point.
            for (uint8_t recid = 0; recid < 2; ++recid) {
                Bytes rec(64);
                size_t len = rec.size();
                const uint32_t rv =
                    CommUtil_ec_recover_public_ex(id, recid, dgst.data(), 32, sig.data(), 64, rec.data(), &len);
                if (rv == COMMUTIL_OK && rec == pub) ++matches;
            }
            EXPECT_EQ(1, matches) << c.name << " " << i;

            Bytes other = dgst;
            // A single flipped digest bit, and a key from an unrelated private key, must each fail
            // with CRYPTO_FAIL.
            other[0] ^= 1;
            EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, verify(id, pub, other, sig));
            EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, verify(id, pubOf(id, privFor(i + 100)), dgst, sig));
        }
        BN_free(half);
    }
}

TEST(EcSignature, SignArgumentsAndSizeRule) {
    const Bytes priv = privFor(1);
    const Bytes pub = pubOf(1, priv);
    const Bytes dgst = digest("SHA256", Bytes{1});
    Bytes sig(64);
    size_t len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_signature_ex(1, priv.data(), 32, nullptr, 0, dgst.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    len = 63;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
              CommUtil_ec_signature_ex(1, priv.data(), 32, nullptr, 0, dgst.data(), 32, sig.data(), &len));
    EXPECT_EQ(64u, len);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_signature_ex(1, priv.data(), 32, nullptr, 0, dgst.data(), 0, sig.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_signature_ex(1, priv.data(), 32, pub.data(), 0, dgst.data(), 32, sig.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_signature_ex(1, priv.data(), 33, nullptr, 0, dgst.data(), 32, sig.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_signature_ex(1, priv.data(), 32, nullptr, 0, dgst.data(), 32, sig.data(), nullptr));

    // With the matching public key the signature is checked before it leaves;
    // a public key of another private key is refused.
    const Bytes withPub = sign(1, priv, dgst, &pub);
    EXPECT_EQ(COMMUTIL_OK, verify(1, pub, dgst, withPub));
    const Bytes otherPub = pubOf(1, privFor(2));
    len = 64;
    // A public key of another private key, or one knocked off the curve, is refused before signing
    // with CRYPTO_INIT_FAIL.
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_ec_signature_ex(1, priv.data(), 32, otherPub.data(), 64, dgst.data(), 32, sig.data(), &len));
    Bytes offCurve = pub;
    offCurve[10] ^= 0x40;
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_ec_signature_ex(1, priv.data(), 32, offCurve.data(), 64, dgst.data(), 32, sig.data(), &len));
}

// Plain ECDSA verification on the group's points: X = (e/s) G + (r/s) Q, x(X) = r.
bool ecdsaHolds(int nid, const Bytes &pub, const Bytes &dgst, const Bytes &sig) {
    // This check uses OpenSSL's own objects, separate from the library under test. The 0x04 prefix
    // turns x||y into an uncompressed point encoding.
    EC_GROUP *group = EC_GROUP_new_by_curve_name(nid);
    BN_CTX *ctx = BN_CTX_new();
    const BIGNUM *n = EC_GROUP_get0_order(group);
    BIGNUM *r = BN_bin2bn(sig.data(), 32, nullptr), *s = BN_bin2bn(sig.data() + 32, 32, nullptr);
    // e is the 32-byte digest read whole as a big-endian number. w, u1 and u2 are s^-1, e·w and
    // r·w mod n.
    BIGNUM *e = BN_bin2bn(dgst.data(), 32, nullptr), *w = BN_new(), *u1 = BN_new(), *u2 = BN_new(), *x = BN_new();
    EC_POINT *q = EC_POINT_new(group), *point = EC_POINT_new(group);
    const Bytes octets = concat(Bytes{0x04}, pub);
    // The && chain stops at the first failing step, such as a bad point or an s with no inverse,
    // and the result is then false. EC_POINT_mul adds u1·G and u2·Q.
    bool ok =
        EC_POINT_oct2point(group, q, octets.data(), octets.size(), ctx) == 1 && BN_mod_inverse(w, s, n, ctx) &&
        BN_mod_mul(u1, e, w, n, ctx) && BN_mod_mul(u2, r, w, n, ctx) && EC_POINT_mul(group, point, u1, q, u2, ctx) &&
        EC_POINT_get_affine_coordinates(group, point, x, nullptr, ctx) && BN_nnmod(x, x, n, ctx) && BN_cmp(x, r) == 0;
    EC_POINT_free(q);
    EC_POINT_free(point);
    // Every object is freed whichever step failed.
    for (BIGNUM *b : {r, s, e, w, u1, u2, x}) BN_free(b);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
    return ok;
}

TEST(EcSignature, SmCurveSignsWithEcdsa) {
    // ECDSA with the SM2 curve's parameters (not the SM2 signature); the
    // verification and recovery functions refuse the curve.
    const Bytes order = hex(curveOf(3).order);
    for (int i = 0; i < 6; ++i) {
        const Bytes priv = privFor(i + 20);
        const Bytes pub = pubOf(3, priv);
        const Bytes dgst = digest("SHA256", Bytes{static_cast<unsigned char>(i)});
        // Odd i passes the matching public key and even i does not, so both signing paths are
        // covered.
        const Bytes sig = i % 2 ? sign(3, priv, dgst, &pub) : sign(3, priv, dgst);
        EXPECT_EQ(1u, CommUtil_Inner_ec_is_canonical(sig.data(), 64));
        // OpenSSL's own ECDSA math on the SM2 group must accept the signature, and must reject it
        // once one digest bit changes.
        EXPECT_TRUE(ecdsaHolds(NID_sm2, pub, dgst, sig)) << i;
        Bytes wrong = dgst;
        wrong[3] ^= 4;
        EXPECT_FALSE(ecdsaHolds(NID_sm2, pub, wrong, sig)) << i;
    }
    const Bytes priv = privFor(7);
    const Bytes pub = pubOf(3, priv);
    const Bytes dgst = digest("SHA256", Bytes{7});
    const Bytes sig = sign(3, priv, dgst);
    // On curve 3 the library's verification and recovery are argument errors, even for a signature
    // it made itself.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, verify(3, pub, dgst, sig));
    Bytes rec(64);
    size_t len = rec.size();
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_recover_public_ex(3, 0, dgst.data(), 32, sig.data(), 64, rec.data(), &len));

    // A public key of another private key, and private keys 0 and n, are refused.
    const Bytes otherPub = pubOf(3, privFor(8));
    len = 64;
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_ec_signature_ex(3, priv.data(), 32, otherPub.data(), 64, dgst.data(), 32, rec.data(), &len));
    for (const Bytes &bad : {Bytes(32, 0), order}) {
        len = 64;
        EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
                  CommUtil_ec_signature_ex(3, bad.data(), 32, nullptr, 0, dgst.data(), 32, rec.data(), &len));
    }
}

TEST(EcSignature, VerifyAndRecoverArguments) {
    const Bytes priv = privFor(3);
    const Bytes pub = pubOf(0, priv);
    const Bytes dgst = digest("SHA256", Bytes{3});
    const Bytes sig = sign(0, priv, dgst);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_verify_signature_ex(0, pub.data(), 64, dgst.data(), 31, sig.data(), 64));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_verify_signature_ex(0, pub.data(), 64, dgst.data(), 32, sig.data(), 63));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_verify_signature_ex(0, pub.data(), 65, dgst.data(), 32, sig.data(), 64));
    // A zero r or s is refused.
    Bytes zeroR = sig;
    std::fill(zeroR.begin(), zeroR.begin() + 32, 0);
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, verify(0, pub, dgst, zeroR));
    Bytes zeroS = sig;
    std::fill(zeroS.begin() + 32, zeroS.end(), 0);
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, verify(0, pub, dgst, zeroS));
    // A public key off the curve is refused.
    Bytes offCurve = pub;
    offCurve[5] ^= 0x10;
    // Any failure code is accepted for the altered key.
    EXPECT_NE(COMMUTIL_OK, verify(0, offCurve, dgst, sig));

    Bytes rec(64);
    size_t len = 0;
    // A null output buffer makes recovery a size query that answers 64.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_recover_public_ex(0, 0, dgst.data(), 32, sig.data(), 64, nullptr, &len));
    EXPECT_EQ(64u, len);
    len = 63;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
              CommUtil_ec_recover_public_ex(0, 0, dgst.data(), 32, sig.data(), 64, rec.data(), &len));
    EXPECT_EQ(64u, len);
    // Only recovery ids 0 and 1 are accepted.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_recover_public_ex(0, 2, dgst.data(), 32, sig.data(), 64, rec.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_recover_public_ex(0, 0, dgst.data(), 31, sig.data(), 64, rec.data(), &len));
    // r = 0 or an r that is no x coordinate cannot be recovered.
    Bytes noPoint = sig;
    // An all-0xff r is above every prime and order in kCurves, so no x coordinate can equal it.
    // Recovery fails with CRYPTO_INIT_FAIL.
    std::fill(noPoint.begin(), noPoint.begin() + 32, 0xff);
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_ec_recover_public_ex(0, 0, dgst.data(), 32, noPoint.data(), 64, rec.data(), &len));
}

TEST(EcDispatch, CurveIds) {
    const Bytes one = scalar(1);
    const Bytes g = pubOf(0, one);
    // A fixed dummy digest and signature. The dispatch rows look only at which code comes back.
    const Bytes dgst(32, 1);
    const Bytes sig(64, 1);
    Bytes out(64);
    size_t len = out.size();

    // Each row wraps one call behind a curve id; ed holds the code expected for
    // COMMUTIL_EC_CURVE_ED25519.
    struct Row {
        const char *name;
        std::function<uint32_t(uint8_t)> call;
        uint32_t ed;  // answer for curve id 2
    } rows[] = {
        {"point2compress",
         [&](uint8_t c) {
             // Each lambda resets len, because the previous call may have changed it.
             len = 64;
             return CommUtil_ec_point2compress_ex(c, g.data(), 64, out.data(), &len);
         },
         COMMUTIL_NOT_SUPPORTED},
        {"compress2point",
         [&](uint8_t c) {
             len = 64;
             // out serves as both the 33-byte input and the output, since only the returned code
             // matters here.
             return CommUtil_ec_compress2point_ex(c, out.data(), 33, out.data(), &len);
         },
         COMMUTIL_NOT_SUPPORTED},
        {"point_add",
         [&](uint8_t c) {
             len = 64;
             return CommUtil_ec_point_add_ex(c, g.data(), 64, g.data(), 64, out.data(), &len);
         },
         COMMUTIL_NOT_SUPPORTED},
        {"is_infinity", [&](uint8_t c) { return CommUtil_ec_point_is_infinity_ex(c, g.data(), 64); },
         COMMUTIL_NOT_SUPPORTED},
        {"get_order",
         [&](uint8_t c) {
             len = 64;
             return CommUtil_ec_get_order_ex(c, out.data(), &len);
         },
         COMMUTIL_NOT_SUPPORTED},
        {"recover",
         [&](uint8_t c) {
             len = 64;
             return CommUtil_ec_recover_public_ex(c, 0, dgst.data(), 32, sig.data(), 64, out.data(), &len);
         },
         COMMUTIL_UNKNOWN},
    };
    for (const auto &r : rows) {
        // For Ed25519 the point helpers answer NOT_SUPPORTED and recovery answers UNKNOWN. Ids 4,
        // 5 and 255 are argument errors in every row.
        EXPECT_EQ(r.ed, r.call(COMMUTIL_EC_CURVE_ED25519)) << r.name;
        for (uint8_t bad : {4, 5, 255}) EXPECT_EQ(COMMUTIL_ARGUMENTBAD, r.call(bad)) << r.name << " " << int(bad);
    }
    // The key, sign and verify entry points refuse ids 4 and 200 as arguments too.
    for (uint8_t bad : {4, 200}) {
        len = 64;
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_private2public_ex(bad, one.data(), 32, out.data(), &len));
        len = 64;
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
                  CommUtil_ec_signature_ex(bad, one.data(), 32, nullptr, 0, dgst.data(), 32, out.data(), &len));
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
                  CommUtil_ec_verify_signature_ex(bad, g.data(), 64, dgst.data(), 32, sig.data(), 64));
    }
}

TEST(Ed25519, KeysSignAndVerify) {
    // A fixed private key, whose public key below is checked byte for byte.
    const Bytes priv = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    // The buffer is 64 bytes filled with 0xee, but only 32 bytes come back.
    Bytes pub(64, 0xee);
    size_t len = pub.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(2, priv.data(), 32, pub.data(), &len));
    EXPECT_EQ(32u, len);
    pub.resize(32);
    EXPECT_EQ(hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), pub);
    // With len 63 the call is refused and reports 64, even though the key it writes is 32 bytes.
    len = 63;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_ec_private2public_ex(2, priv.data(), 32, pub.data(), &len));
    EXPECT_EQ(64u, len);

    const Bytes msg = digest("SHA256", Bytes{'e', 'd'});
    Bytes sig(64);
    len = 0;
    // The size query for an Ed25519 signature answers 64.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_signature_ex(2, priv.data(), 32, nullptr, 0, msg.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    len = 63;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
              CommUtil_ec_signature_ex(2, priv.data(), 32, nullptr, 0, msg.data(), 32, sig.data(), &len));
    len = 64;
    // The public key argument plays no part for Ed25519.
    const Bytes junk(64, 0x99);
    // Junk in the public-key slot is accepted, and signing still succeeds.
    ASSERT_EQ(COMMUTIL_OK,
              CommUtil_ec_signature_ex(2, priv.data(), 32, junk.data(), 64, msg.data(), 32, sig.data(), &len));
    EXPECT_EQ(64u, len);
    // Verification takes the 32-byte public key.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_verify_signature_ex(2, pub.data(), 32, msg.data(), 32, sig.data(), 64));
    Bytes bad = sig;
    // One flipped signature bit must make verification fail.
    bad[5] ^= 1;
    EXPECT_EQ(COMMUTIL_CRYPTO_FAIL, CommUtil_ec_verify_signature_ex(2, pub.data(), 32, msg.data(), 32, bad.data(), 64));

    // Empty messages are not signed; verification takes 32-byte messages only.
    len = 64;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_signature_ex(2, priv.data(), 32, nullptr, 0, msg.data(), 0, sig.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_verify_signature_ex(2, pub.data(), 32, msg.data(), 31, sig.data(), 64));
    // A 64-byte public key is refused for Ed25519.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_verify_signature_ex(2, pub.data(), 64, msg.data(), 32, sig.data(), 64));
    // The inner Ed25519 signing call refuses this argument set, which passes a non-null public-key
    // pointer with length 0.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_Inner_ed_signature(0, priv.data(), 32, junk.data(), 0, msg.data(), 32, sig.data(), &len));
}

}  // namespace
