// ECDSA, point helpers and Ed25519 over raw bytes.
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"

#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/ec/ec_internal.h"

using namespace commutil::ec;

namespace {

// Library curve of a Weierstrass curve id; 0 for Ed25519 and unknown ids.
int weierstrassNid(uint8_t curveId) {
    switch (curveId) {
        case COMMUTIL_EC_CURVE_SECP256K1: return NID_secp256k1;
        case COMMUTIL_EC_CURVE_P256: return NID_X9_62_prime256v1;
        case COMMUTIL_EC_CURVE_SM2: return NID_sm2;
        default: return 0;
    }
}

// Only secp256k1 and P-256 pass, so verification and public-key recovery refuse the SM2 curve with
// COMMUTIL_ARGUMENTBAD even though signing takes it.
bool isEcdsaVerifyCurve(int nid) { return nid == NID_secp256k1 || nid == NID_X9_62_prime256v1; }

// Dispatch of the functions that take a Weierstrass curve and answer
// notSupported for Ed25519.
template <class F>
uint32_t dispatchPointOp(uint8_t curveId, uint32_t edAnswer, F &&op) {
    // Ed25519 is answered before the id is mapped, with the code the caller picks; an unknown id
    // gives COMMUTIL_ARGUMENTBAD and op never runs.
    if (curveId == COMMUTIL_EC_CURVE_ED25519) return edAnswer;
    const int nid = weierstrassNid(curveId);
    if (!nid) return COMMUTIL_ARGUMENTBAD;
    return op(nid);
}

// A fixed-width half passes only with its top bit clear and no needless leading zero byte: 7F..
// and 00 90.. pass, 80.. fails on the high bit and 00 7F.. fails because its first byte adds
// nothing.
bool halfIsCanonical(const unsigned char *half) { return half[0] < 0x80 && !(half[0] == 0 && half[1] < 0x80); }

// Makes ECDSA signatures (r, s) of a digest with one private key. With a
// public key, setKey checks that it belongs to the private key and every
// signature is verified with it before it is handed out.
class EcdsaSigner {
public:
    virtual ~EcdsaSigner() = default;
    // setKey must succeed before sign is called; pubXy is null or an encoded point of kPointLen
    // bytes, and PointEcdsaSigner keeps d itself, so d must outlive the signer.
    virtual uint32_t setKey(int curve, const BIGNUM *d, const unsigned char *pubXy) = 0;
    virtual uint32_t sign(const unsigned char *digest, size_t digestLen, Bn &r, Bn &s) = 0;
};

// Through the library's EC keys (secp256k1, P-256).
class EvpEcdsaSigner : public EcdsaSigner {
public:
    uint32_t setKey(int curve, const BIGNUM *d, const unsigned char *pubXy) override {
        unsigned char derived[kPointLen];
        // buildPkey needs a public point, so without one it is derived from d on a temporary
        // group; a given point is used as it is and checked below.
        if (!pubXy) {
            Group group = newGroup(curve);
            BnCtx bn = newBnCtx();
            if (publicFromScalar(group.get(), d, derived, bn.get()) != COMMUTIL_OK) return COMMUTIL_CRYPTO_INIT_FAIL;
        }
        const uint32_t rv = buildPkey("EC", curve, d, pubXy ? pubXy : derived, m_key);
        if (rv != COMMUTIL_OK) return rv;
        m_sign.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
        if (!m_sign) throw std::bad_alloc();
        if (pubXy) {
            // EVP_PKEY_check on the signing context tests the pair, so a point that does not
            // belong to d fails here; only then is the verifying context made, whose presence
            // makes sign() check itself.
            if (EVP_PKEY_check(m_sign.get()) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
            m_verify.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
            if (!m_verify) throw std::bad_alloc();
            if (EVP_PKEY_verify_init(m_verify.get()) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
        }
        return EVP_PKEY_sign_init(m_sign.get()) == 1 ? COMMUTIL_OK : COMMUTIL_CRYPTO_INIT_FAIL;
    }

    uint32_t sign(const unsigned char *digest, size_t digestLen, Bn &r, Bn &s) override {
        size_t derLen = 0;
        // The first call, with a null output, asks only for the largest DER length; the second
        // writes the signature and lowers derLen to its real size.
        if (EVP_PKEY_sign(m_sign.get(), nullptr, &derLen, digest, digestLen) != 1) return COMMUTIL_CRYPTO_FAIL;
        std::vector<unsigned char> der(derLen);
        if (EVP_PKEY_sign(m_sign.get(), der.data(), &derLen, digest, digestLen) != 1) return COMMUTIL_CRYPTO_FAIL;
        // The self-check runs on the DER bytes as produced, before they are split into r and s.
        if (m_verify && EVP_PKEY_verify(m_verify.get(), der.data(), derLen, digest, digestLen) != 1)
            return COMMUTIL_CRYPTO_FAIL;
        const unsigned char *p = der.data();
        // d2i_ECDSA_SIG moves the pointer it is given, hence the copy p.
        EcdsaSig made(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
        if (!made) return COMMUTIL_CRYPTO_FAIL;
        // r and s are duplicated because made frees its own numbers at the end of the scope; a
        // null from BN_dup counts as out of memory.
        r.reset(BN_dup(ECDSA_SIG_get0_r(made.get())));
        s.reset(BN_dup(ECDSA_SIG_get0_s(made.get())));
        if (!r || !s) throw std::bad_alloc();
        return COMMUTIL_OK;
    }

private:
    Pkey m_key;
    PkeyCtx m_sign;
    PkeyCtx m_verify;
};

// On the group's points and big numbers, for the SM2 curve, whose keys the
// library's EC key type does not take.
class PointEcdsaSigner : public EcdsaSigner {
public:
    // group and bn are borrowed; in CommUtil_Inner_ec_signature they are declared before the
    // signer and so outlive it.
    PointEcdsaSigner(const EC_GROUP *group, BN_CTX *bn) : m_group(group), m_bn(bn) {}

    uint32_t setKey(int /*curve*/, const BIGNUM *d, const unsigned char *pubXy) override {
        const BIGNUM *order = EC_GROUP_get0_order(m_group);
        // d must lie in [1, n-1], n being the group order; zero, or a value at or above n, is
        // refused before it is stored.
        if (BN_is_zero(d) || BN_cmp(d, order) >= 0) return COMMUTIL_CRYPTO_INIT_FAIL;
        m_d = d;
        if (!pubXy) return COMMUTIL_OK;
        unsigned char derived[kPointLen];
        // The given point must equal d·G byte for byte, compared by CRYPTO_memcmp without an early
        // exit; only a matching point is decoded into m_pub, which turns on the check in sign().
        if (publicFromScalar(m_group, d, derived, m_bn) != COMMUTIL_OK || CRYPTO_memcmp(derived, pubXy, kPointLen) != 0)
            return COMMUTIL_CRYPTO_INIT_FAIL;
        m_pub = newPoint(m_group);
        return decodePoint(m_group, pubXy, m_pub.get(), m_bn) == COMMUTIL_OK ? COMMUTIL_OK : COMMUTIL_CRYPTO_INIT_FAIL;
    }

    uint32_t sign(const unsigned char *digest, size_t digestLen, Bn &r, Bn &s) override {
        const BIGNUM *order = EC_GROUP_get0_order(m_group);
        Bn e = digestValue(digest, digestLen);
        Bn k = newSecretBn();
        Bn kInv = newSecretBn();
        Bn exponent = newBn();
        Point kG = newPoint(m_group);
        // r and s get fresh numbers here, so whatever the caller's Bn held is released.
        r = newBn();
        s = newBn();
        Bn x = newBn();
        // exponent is n - 2, used to invert k as k^(n-2) mod n; it is worked out once, outside the
        // retry loop.
        if (BN_sub(exponent.get(), order, BN_value_one()) != 1 || BN_sub_word(exponent.get(), 1) != 1)
            throw std::bad_alloc();
        do {
            do {
                // k is drawn from [0, n) and drawn again while zero, so the nonce lies in [1,
                // n-1].
                if (BN_priv_rand_range_ex(k.get(), order, 0, m_bn) != 1) return COMMUTIL_CRYPTO_FAIL;
            } while (BN_is_zero(k.get()));
            // r = x(kG) mod n; s = k^-1 (e + r d) mod n, k^-1 = k^(n-2) mod n.
            if (EC_POINT_mul(m_group, kG.get(), k.get(), nullptr, nullptr, m_bn) != 1 ||
                EC_POINT_get_affine_coordinates(m_group, kG.get(), x.get(), nullptr, m_bn) != 1 ||
                BN_nnmod(r.get(), x.get(), order, m_bn) != 1)
                return COMMUTIL_CRYPTO_FAIL;
            // In a do-while, continue goes to the loop condition, which sees r zero and starts
            // again with a new k.
            if (BN_is_zero(r.get())) continue;
            // s is built as r·d, plus e, times kInv, all mod n; a zero s also sends the outer loop
            // round again.
            if (BN_mod_exp_mont_consttime(kInv.get(), k.get(), exponent.get(), order, m_bn, nullptr) != 1 ||
                BN_mod_mul(s.get(), r.get(), m_d, order, m_bn) != 1 ||
                BN_mod_add(s.get(), s.get(), e.get(), order, m_bn) != 1 ||
                BN_mod_mul(s.get(), s.get(), kInv.get(), order, m_bn) != 1)
                return COMMUTIL_CRYPTO_FAIL;
        } while (BN_is_zero(r.get()) || BN_is_zero(s.get()));
        // With a public point the finished pair must pass the verification equation, or the call
        // ends with COMMUTIL_CRYPTO_FAIL.
        if (m_pub && !verifies(e.get(), r.get(), s.get())) return COMMUTIL_CRYPTO_FAIL;
        return COMMUTIL_OK;
    }

private:
    // The digest as an integer: its leftmost bits, as many as the order has.
    Bn digestValue(const unsigned char *digest, size_t digestLen) {
        const int orderBits = BN_num_bits(EC_GROUP_get0_order(m_group));
        const size_t orderBytes = static_cast<size_t>(orderBits + 7) / 8;
        Bn e = bnFromBytes(digest, std::min(digestLen, orderBytes), false);
        // Example: a 256-bit order gives orderBytes 32, so a 64-byte digest keeps its first 32
        // bytes and no shift runs; a 521-bit order gives 66 bytes (528 bits), and a 66-byte digest
        // is shifted right by 8 - 521 % 8 = 7 to leave its leftmost 521 bits. A digest no longer
        // than the order is used whole.
        if (digestLen * 8 > static_cast<size_t>(orderBits) && orderBits % 8 &&
            BN_rshift(e.get(), e.get(), 8 - orderBits % 8) != 1)
            throw std::bad_alloc();
        return e;
    }

    bool verifies(const BIGNUM *e, const BIGNUM *r, const BIGNUM *s) {
        const BIGNUM *order = EC_GROUP_get0_order(m_group);
        Bn w = newBn(), u1 = newBn(), u2 = newBn(), x = newBn(), v = newBn();
        Point point = newPoint(m_group);
        // w = s^-1, u1 = e·w, u2 = r·w, and the pair is accepted only when x(u1·G + u2·Q) mod n
        // equals r; an s with no inverse makes BN_mod_inverse return null, and infinity is tested
        // first because it has no affine x.
        return BN_mod_inverse(w.get(), s, order, m_bn) && BN_mod_mul(u1.get(), e, w.get(), order, m_bn) == 1 &&
               BN_mod_mul(u2.get(), r, w.get(), order, m_bn) == 1 &&
               EC_POINT_mul(m_group, point.get(), u1.get(), m_pub.get(), u2.get(), m_bn) == 1 &&
               !EC_POINT_is_at_infinity(m_group, point.get()) &&
               EC_POINT_get_affine_coordinates(m_group, point.get(), x.get(), nullptr, m_bn) == 1 &&
               BN_nnmod(v.get(), x.get(), order, m_bn) == 1 && BN_cmp(v.get(), r) == 0;
    }

    const EC_GROUP *m_group;
    BN_CTX *m_bn;
    const BIGNUM *m_d = nullptr;
    // Null unless setKey got a matching public point.
    Point m_pub;
};

}  // namespace

extern "C" {

/* ---- inner Weierstrass functions ------------------------------------------ */

uint32_t CommUtil_Inner_ec_private2public(int curve, const unsigned char *priv, size_t privLen, unsigned char *pub,
                                          size_t *pubLen) {
    // Each inner function runs inside guarded, so the bad_alloc thrown on failed allocations in
    // this file becomes COMMUTIL_HOST_MEMORY rather than crossing the C interface.
    return guarded([&]() -> uint32_t {
        if (!pubLen || !priv || privLen != kScalarLen || !isSupportedCurve(curve)) return COMMUTIL_ARGUMENTBAD;
        uint32_t rv;
        // Arguments and the size rule are settled before any group is built, so an early return
        // costs no curve work; past this point the output takes kPointLen bytes.
        if (sizeRuleEnds(pub, pubLen, kPointLen, rv)) return rv;
        Group group = newGroup(curve);
        BnCtx bn = newBnCtx();
        Bn d = bnFromBytes(priv, privLen, true);
        // publicFromScalar writes d·G straight into pub; *pubLen is set only on success, so a
        // failure leaves the caller's length untouched.
        rv = publicFromScalar(group.get(), d.get(), pub, bn.get());
        if (rv != COMMUTIL_OK) return rv;
        *pubLen = kPointLen;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_Inner_ec_point2compress(int curve, const unsigned char *point, size_t pointLen, unsigned char *out,
                                          size_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!outLen || !point || pointLen != kPointLen || !isSupportedCurve(curve)) return COMMUTIL_ARGUMENTBAD;
        uint32_t rv;
        if (sizeRuleEnds(out, outLen, kCompressedLen, rv)) return rv;
        Group group = newGroup(curve);
        BnCtx bn = newBnCtx();
        Point p = newPoint(group.get());
        rv = decodePoint(group.get(), point, p.get(), bn.get());
        if (rv != COMMUTIL_OK) return rv;
        // point2oct returns the bytes it wrote; any count other than kCompressedLen is a failure.
        if (EC_POINT_point2oct(group.get(), p.get(), POINT_CONVERSION_COMPRESSED, out, kCompressedLen, bn.get()) !=
            kCompressedLen)
            return COMMUTIL_CRYPTO_FAIL;
        *outLen = kCompressedLen;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_Inner_ec_compress2point(int curve, const unsigned char *comp, size_t compLen, unsigned char *out,
                                          size_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!outLen || !comp || compLen != kCompressedLen || !isSupportedCurve(curve)) return COMMUTIL_ARGUMENTBAD;
        uint32_t rv;
        if (sizeRuleEnds(out, outLen, kPointLen, rv)) return rv;
        // Only the two compressed prefixes, POINT_CONVERSION_COMPRESSED for even y and one more
        // for odd y, are taken; any other first byte is COMMUTIL_CRYPTO_FAIL before the library
        // parses the input.
        if (comp[0] != POINT_CONVERSION_COMPRESSED && comp[0] != (POINT_CONVERSION_COMPRESSED | 1))
            return COMMUTIL_CRYPTO_FAIL;
        Group group = newGroup(curve);
        BnCtx bn = newBnCtx();
        Point p = newPoint(group.get());
        // oct2point solves for y and fails when x gives no point on the curve.
        if (EC_POINT_oct2point(group.get(), p.get(), comp, compLen, bn.get()) != 1) return COMMUTIL_CRYPTO_FAIL;
        rv = encodePoint(group.get(), p.get(), out, bn.get());
        if (rv != COMMUTIL_OK) return rv;
        *outLen = kPointLen;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_Inner_ec_point_add(int curve, const unsigned char *p1, size_t p1Len, const unsigned char *p2,
                                     size_t p2Len, unsigned char *out, size_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!outLen || !p1 || !p2 || p1Len != kPointLen || p2Len != kPointLen || !isSupportedCurve(curve))
            return COMMUTIL_ARGUMENTBAD;
        uint32_t rv;
        if (sizeRuleEnds(out, outLen, kPointLen, rv)) return rv;
        Group group = newGroup(curve);
        BnCtx bn = newBnCtx();
        Point a = newPoint(group.get());
        Point b = newPoint(group.get());
        if ((rv = decodePoint(group.get(), p1, a.get(), bn.get())) != COMMUTIL_OK) return rv;
        if ((rv = decodePoint(group.get(), p2, b.get(), bn.get())) != COMMUTIL_OK) return rv;
        Point sum = newPoint(group.get());
        if (EC_POINT_add(group.get(), sum.get(), a.get(), b.get(), bn.get()) != 1) return COMMUTIL_CRYPTO_FAIL;
        // A sum at infinity, such as a point plus its negation, has no encoding, so it is reported
        // as success with *outLen 0 and out not written.
        if (EC_POINT_is_at_infinity(group.get(), sum.get())) {
            *outLen = 0;
            return COMMUTIL_OK;
        }
        if ((rv = encodePoint(group.get(), sum.get(), out, bn.get())) != COMMUTIL_OK) return rv;
        *outLen = kPointLen;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_Inner_ec_point_is_infinity(int curve, const unsigned char *point, size_t pointLen) {
    return guarded([&]() -> uint32_t {
        if (!point || pointLen != kPointLen || !isSupportedCurve(curve)) return COMMUTIL_ARGUMENTBAD;
        Group group = newGroup(curve);
        BnCtx bn = newBnCtx();
        Point p = newPoint(group.get());
        const uint32_t rv = decodePoint(group.get(), point, p.get(), bn.get());
        if (rv != COMMUTIL_OK) return rv;
        // The answer is 1 or 0 rather than a status, while argument and decoding failures still
        // return their own codes.
        return EC_POINT_is_at_infinity(group.get(), p.get()) ? 1u : 0u;
    });
}

uint32_t CommUtil_Inner_ec_is_canonical(const unsigned char *sig, size_t sigLen) {
    // Needs no allocation and so runs without the guard; it looks only at the byte layout, not at
    // r and s against the curve.
    if (!sig || sigLen != kSignatureLen) return COMMUTIL_ARGUMENTBAD;
    return halfIsCanonical(sig) && halfIsCanonical(sig + kScalarLen) ? 1u : 0u;
}

uint32_t CommUtil_Inner_ec_signature(int curve, const unsigned char *priv, size_t privLen, const unsigned char *pub,
                                     size_t pubLen, const unsigned char *digest, size_t digestLen, unsigned char *sig,
                                     size_t *sigLen) {
    return guarded([&]() -> uint32_t {
        // pub is optional, but a given pub needs a non-zero pubLen; the digest may have any
        // non-empty length.
        if (!sigLen || !priv || privLen != kScalarLen || !digest || digestLen == 0 || (pub && pubLen == 0) ||
            !isSupportedCurve(curve))
            return COMMUTIL_ARGUMENTBAD;
        Group group = newGroup(curve);
        BnCtx bn = newBnCtx();
        const BIGNUM *order = EC_GROUP_get0_order(group.get());
        if (!order) return COMMUTIL_CRYPTO_INIT_FAIL;
        Bn halfOrder = newBn();
        // halfOrder is floor(n / 2), the bound for the low-S rule below.
        if (BN_rshift1(halfOrder.get(), order) != 1) throw std::bad_alloc();
        Bn d = bnFromBytes(priv, privLen, true);

        // The caller's public point, x then y, half of pubLen each.
        unsigned char pubXy[kPointLen];
        if (pub) {
            const size_t half = pubLen / 2;
            Bn x = bnFromBytes(pub, half, false);
            Bn y = bnFromBytes(pub + half, half, false);
            Point q = newPoint(group.get());
            // The caller's x and y become a point and are encoded again into pubXy, so the signers
            // always get the fixed form; coordinates off the curve make set_affine_coordinates
            // fail with COMMUTIL_CRYPTO_INIT_FAIL.
            if (EC_POINT_set_affine_coordinates(group.get(), q.get(), x.get(), y.get(), bn.get()) != 1 ||
                encodePoint(group.get(), q.get(), pubXy, bn.get()) != COMMUTIL_OK)
                return COMMUTIL_CRYPTO_INIT_FAIL;
        }

        std::unique_ptr<EcdsaSigner> signer;
        // Only NID_sm2 picks the point signer, which borrows group, bn and d from this scope;
        // every other accepted curve uses the EVP signer.
        if (curve == NID_sm2)
            signer.reset(new PointEcdsaSigner(group.get(), bn.get()));
        else
            signer.reset(new EvpEcdsaSigner());
        uint32_t rv = signer->setKey(curve, d.get(), pub ? pubXy : nullptr);
        if (rv != COMMUTIL_OK) return rv;

        unsigned char raw[kSignatureLen];
        // Each pass makes a whole new signature until both halves pass the canonical test; a
        // failed signing attempt ends the call with its code.
        for (;;) {
            Bn r, s;
            if ((rv = signer->sign(digest, digestLen, r, s)) != COMMUTIL_OK) return rv;
            // Low-S: s above n/2 becomes n - s.
            if (BN_cmp(s.get(), halfOrder.get()) > 0 && BN_sub(s.get(), order, s.get()) != 1) throw std::bad_alloc();
            // Low-S example with a toy order n = 13: halfOrder is 6, so s = 9 becomes 4 and s = 6
            // stays. Each half is then padded to kScalarLen bytes; a value too wide makes
            // bn2binpad return -1.
            if (BN_bn2binpad(r.get(), raw, kScalarLen) != static_cast<int>(kScalarLen) ||
                BN_bn2binpad(s.get(), raw + kScalarLen, kScalarLen) != static_cast<int>(kScalarLen))
                return COMMUTIL_HOST_MEMORY;
            // raw always has kSignatureLen bytes, so the result is only 1 (both halves canonical)
            // or 0.
            if (CommUtil_Inner_ec_is_canonical(raw, sizeof raw) == 1) break;
        }
        // The size rule comes after signing, so the signature is computed before the call can end
        // here; raw is copied out only past this point.
        if (sizeRuleEnds(sig, sigLen, kSignatureLen, rv)) return rv;
        std::memcpy(sig, raw, kSignatureLen);
        *sigLen = kSignatureLen;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_Inner_ec_verify_signature(int curve, const unsigned char *pub, size_t pubLen,
                                            const unsigned char *digest, size_t digestLen, const unsigned char *sig,
                                            size_t sigLen) {
    return guarded([&]() -> uint32_t {
        // Verification takes a full kPointLen public point, a digest of exactly kScalarLen bytes
        // and a raw signature of r then s.
        if (!pub || pubLen != kPointLen || !digest || digestLen != kScalarLen || !sig || sigLen != kSignatureLen ||
            !isEcdsaVerifyCurve(curve))
            return COMMUTIL_ARGUMENTBAD;
        Pkey key;
        // The key is built from pub alone, with no private scalar.
        uint32_t rv = buildPkey("EC", curve, nullptr, pub, key);
        if (rv != COMMUTIL_OK) return rv;
        std::vector<unsigned char> der;
        // The library checks DER, so the raw pair is first encoded with rawToDer; a mismatch and a
        // failure of the check itself both come back as COMMUTIL_CRYPTO_FAIL.
        rawToDer(sig, sigLen, der);
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (!ctx) throw std::bad_alloc();
        if (EVP_PKEY_verify_init(ctx.get()) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
        return EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest, digestLen) == 1 ? COMMUTIL_OK
                                                                                          : COMMUTIL_CRYPTO_FAIL;
    });
}

uint32_t CommUtil_Inner_ec_get_order(int curve, unsigned char *out, size_t *outLen) {
    return guarded([&]() -> uint32_t {
        if (!outLen || !isSupportedCurve(curve)) return COMMUTIL_ARGUMENTBAD;
        uint32_t rv;
        if (sizeRuleEnds(out, outLen, kScalarLen, rv)) return rv;
        Group group = newGroup(curve);
        const BIGNUM *order = EC_GROUP_get0_order(group.get());
        // The order is written big-endian, padded on the left to kScalarLen bytes; no BN context
        // is needed since nothing is computed.
        if (!order || BN_bn2binpad(order, out, kScalarLen) != static_cast<int>(kScalarLen))
            return COMMUTIL_CRYPTO_INIT_FAIL;
        *outLen = kScalarLen;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_Inner_ec_recover_public(int curve, uint8_t recid, const unsigned char *digest, size_t digestLen,
                                          const unsigned char *sig, size_t sigLen, unsigned char *pub, size_t *pubLen) {
    return guarded([&]() -> uint32_t {
        // recid carries only the parity of R's y, so just 0 and 1 are taken, and r is used as R's
        // x as it stands.
        if (!pubLen || !sig || sigLen != kSignatureLen || !digest || digestLen != kScalarLen || recid > 1 ||
            !isEcdsaVerifyCurve(curve))
            return COMMUTIL_ARGUMENTBAD;
        uint32_t rv;
        if (sizeRuleEnds(pub, pubLen, kPointLen, rv)) return rv;

        // R is the point with x = r and the parity of y given by recid.
        unsigned char comp[kCompressedLen];
        // Example: recid 1 gives POINT_CONVERSION_COMPRESSED + 1, the odd-y prefix, followed by
        // the first kScalarLen signature bytes, r.
        comp[0] = static_cast<unsigned char>(POINT_CONVERSION_COMPRESSED + recid);
        std::memcpy(comp + 1, sig, kScalarLen);
        unsigned char rXy[kPointLen];
        size_t rXyLen = sizeof rXy;
        // Only the two ECDSA curves get here, so any curve other than secp256k1 is P-256; the
        // public wrapper lifts R out of its compressed form, and any failure there, an r that is
        // no curve x included, is COMMUTIL_CRYPTO_INIT_FAIL.
        const uint8_t curveId = curve == NID_secp256k1 ? COMMUTIL_EC_CURVE_SECP256K1 : COMMUTIL_EC_CURVE_P256;
        if (CommUtil_ec_compress2point_ex(curveId, comp, sizeof comp, rXy, &rXyLen) != COMMUTIL_OK)
            return COMMUTIL_CRYPTO_INIT_FAIL;

        Group group = newGroup(curve);
        BnCtx bn = newBnCtx();
        const BIGNUM *order = EC_GROUP_get0_order(group.get());
        if (!order) return COMMUTIL_CRYPTO_INIT_FAIL;
        Point rPoint = newPoint(group.get());
        if ((rv = decodePoint(group.get(), rXy, rPoint.get(), bn.get())) != COMMUTIL_OK) return rv;

        // Q = r^-1 (s R - e G)
        Bn r = bnFromBytes(sig, kScalarLen, false);
        Bn s = bnFromBytes(sig + kScalarLen, kScalarLen, false);
        Bn e = bnFromBytes(digest, digestLen, false);
        Bn u = newBn();
        // u = r^-1 mod n; an r with no inverse, such as zero, fails here.
        if (!BN_mod_inverse(u.get(), r.get(), order, bn.get())) return COMMUTIL_CRYPTO_FAIL;
        Bn minusE = newBn();
        // -e mod n is formed as (n - e) mod n, so that the one EC_POINT_mul below gives -e·G +
        // s·R.
        if (BN_mod_sub(minusE.get(), order, e.get(), order, bn.get()) != 1) return COMMUTIL_CRYPTO_FAIL;
        Point sum = newPoint(group.get());
        if (EC_POINT_mul(group.get(), sum.get(), minusE.get(), rPoint.get(), s.get(), bn.get()) != 1)
            return COMMUTIL_CRYPTO_FAIL;
        Point q = newPoint(group.get());
        // With a null scalar for G only the point term counts, so q = u·(s·R - e·G).
        if (EC_POINT_mul(group.get(), q.get(), nullptr, sum.get(), u.get(), bn.get()) != 1) return COMMUTIL_CRYPTO_FAIL;
        if ((rv = encodePoint(group.get(), q.get(), pub, bn.get())) != COMMUTIL_OK) return rv;
        *pubLen = kPointLen;
        return COMMUTIL_OK;
    });
}

/* ---- inner Ed25519 functions (the curve argument is not used) -------------- */

uint32_t CommUtil_Inner_ed_private2public(int /*curve*/, const unsigned char *priv, size_t privLen, unsigned char *pub,
                                          size_t *pubLen) {
    return guarded([&]() -> uint32_t {
        if (!pubLen || !priv || privLen != kScalarLen) return COMMUTIL_ARGUMENTBAD;
        uint32_t rv;
        if (sizeRuleEnds(pub, pubLen, kPointLen, rv)) return rv;
        // Ed25519 keys go through the library's raw-key calls in the default context.
        Pkey key(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, priv, privLen));
        if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
        // len offers kScalarLen bytes of room for the raw public key, and *pubLen receives the
        // length the library reports.
        size_t len = kScalarLen;
        if (EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
        *pubLen = len;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_Inner_ed_signature(int /*curve*/, const unsigned char *priv, size_t privLen, const unsigned char *pub,
                                     size_t pubLen, const unsigned char *msg, size_t msgLen, unsigned char *sig,
                                     size_t *sigLen) {
    return guarded([&]() -> uint32_t {
        // pub is checked only for a consistent length; the key pair comes from priv alone.
        if (!sigLen || !priv || privLen != kScalarLen || !msg || msgLen == 0 || (pub && pubLen == 0))
            return COMMUTIL_ARGUMENTBAD;
        Pkey key(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, priv, privLen));
        if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
        // EVP_PKEY_get_size gives the signature size, the length the size rule is applied with.
        const int size = EVP_PKEY_get_size(key.get());
        if (size <= 0) return COMMUTIL_CRYPTO_INIT_FAIL;
        uint32_t rv;
        if (sizeRuleEnds(sig, sigLen, static_cast<size_t>(size), rv)) return rv;
        MdCtx md(EVP_MD_CTX_new());
        if (!md) throw std::bad_alloc();
        // Ed25519 signs in one shot: the null digest name leaves hashing to the algorithm, and
        // EVP_DigestSign is given the message itself, not a digest.
        if (EVP_DigestSignInit_ex(md.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1)
            return COMMUTIL_CRYPTO_INIT_FAIL;
        // len carries the caller's buffer size in and the written length out.
        size_t len = *sigLen;
        if (EVP_DigestSign(md.get(), sig, &len, msg, msgLen) != 1) return COMMUTIL_CRYPTO_FAIL;
        *sigLen = len;
        return COMMUTIL_OK;
    });
}

uint32_t CommUtil_Inner_ed_verify_signature(int /*curve*/, const unsigned char *pub, size_t pubLen,
                                            const unsigned char *msg, size_t msgLen, const unsigned char *sig,
                                            size_t sigLen) {
    return guarded([&]() -> uint32_t {
        // The message must be exactly kScalarLen bytes, as the digest must for ECDSA verification,
        // and the public key is its raw kScalarLen-byte form.
        if (!pub || pubLen != kScalarLen || !msg || msgLen != kScalarLen || !sig || sigLen != kSignatureLen)
            return COMMUTIL_ARGUMENTBAD;
        Pkey key(EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, pub, pubLen));
        if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
        MdCtx md(EVP_MD_CTX_new());
        if (!md) throw std::bad_alloc();
        if (EVP_DigestVerifyInit_ex(md.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1)
            return COMMUTIL_CRYPTO_INIT_FAIL;
        return EVP_DigestVerify(md.get(), sig, sigLen, msg, msgLen) == 1 ? COMMUTIL_OK : COMMUTIL_CRYPTO_FAIL;
    });
}

/* ---- curve-id dispatch ------------------------------------------------------ */

uint32_t CommUtil_ec_private2public_ex(uint8_t curveId, const unsigned char *priv, size_t privLen, unsigned char *pub,
                                       size_t *pubLen) {
    // NID_ED25519 only fills the curve slot, which the Ed functions ignore.
    if (curveId == COMMUTIL_EC_CURVE_ED25519)
        return CommUtil_Inner_ed_private2public(NID_ED25519, priv, privLen, pub, pubLen);
    const int nid = weierstrassNid(curveId);
    if (!nid) return COMMUTIL_ARGUMENTBAD;
    return CommUtil_Inner_ec_private2public(nid, priv, privLen, pub, pubLen);
}

uint32_t CommUtil_ec_point2compress_ex(uint8_t curveId, const unsigned char *point, size_t pointLen, unsigned char *out,
                                       size_t *outLen) {
    // The dispatch wrappers forward their arguments unchanged once dispatchPointOp has mapped the
    // id.
    return dispatchPointOp(curveId, COMMUTIL_NOT_SUPPORTED, [&](int nid) {
        return CommUtil_Inner_ec_point2compress(nid, point, pointLen, out, outLen);
    });
}

uint32_t CommUtil_ec_compress2point_ex(uint8_t curveId, const unsigned char *comp, size_t compLen, unsigned char *out,
                                       size_t *outLen) {
    return dispatchPointOp(curveId, COMMUTIL_NOT_SUPPORTED,
                           [&](int nid) { return CommUtil_Inner_ec_compress2point(nid, comp, compLen, out, outLen); });
}

uint32_t CommUtil_ec_point_add_ex(uint8_t curveId, const unsigned char *p1, size_t p1Len, const unsigned char *p2,
                                  size_t p2Len, unsigned char *out, size_t *outLen) {
    return dispatchPointOp(curveId, COMMUTIL_NOT_SUPPORTED, [&](int nid) {
        return CommUtil_Inner_ec_point_add(nid, p1, p1Len, p2, p2Len, out, outLen);
    });
}

uint32_t CommUtil_ec_point_is_infinity_ex(uint8_t curveId, const unsigned char *point, size_t pointLen) {
    return dispatchPointOp(curveId, COMMUTIL_NOT_SUPPORTED,
                           [&](int nid) { return CommUtil_Inner_ec_point_is_infinity(nid, point, pointLen); });
}

uint32_t CommUtil_ec_get_order_ex(uint8_t curveId, unsigned char *out, size_t *outLen) {
    return dispatchPointOp(curveId, COMMUTIL_NOT_SUPPORTED,
                           [&](int nid) { return CommUtil_Inner_ec_get_order(nid, out, outLen); });
}

uint32_t CommUtil_ec_signature_ex(uint8_t curveId, const unsigned char *priv, size_t privLen, const unsigned char *pub,
                                  size_t pubLen, const unsigned char *digest, size_t digestLen, unsigned char *sig,
                                  size_t *sigLen) {
    // For Ed25519 the digest argument is signed as the message, and the public key is dropped
    // (nullptr, 0), so pub is never checked on that path.
    if (curveId == COMMUTIL_EC_CURVE_ED25519)
        return CommUtil_Inner_ed_signature(NID_ED25519, priv, privLen, nullptr, 0, digest, digestLen, sig, sigLen);
    const int nid = weierstrassNid(curveId);
    if (!nid) return COMMUTIL_ARGUMENTBAD;
    return CommUtil_Inner_ec_signature(nid, priv, privLen, pub, pubLen, digest, digestLen, sig, sigLen);
}

uint32_t CommUtil_ec_verify_signature_ex(uint8_t curveId, const unsigned char *pub, size_t pubLen,
                                         const unsigned char *digest, size_t digestLen, const unsigned char *sig,
                                         size_t sigLen) {
    // For Ed25519 the digest argument is the message, still held to kScalarLen bytes by the inner
    // check.
    if (curveId == COMMUTIL_EC_CURVE_ED25519)
        return CommUtil_Inner_ed_verify_signature(NID_ED25519, pub, pubLen, digest, digestLen, sig, sigLen);
    const int nid = weierstrassNid(curveId);
    if (!nid) return COMMUTIL_ARGUMENTBAD;
    return CommUtil_Inner_ec_verify_signature(nid, pub, pubLen, digest, digestLen, sig, sigLen);
}

uint32_t CommUtil_ec_recover_public_ex(uint8_t curveId, uint8_t recid, const unsigned char *digest, size_t digestLen,
                                       const unsigned char *sig, size_t sigLen, unsigned char *pub, size_t *pubLen) {
    // Ed25519 gets COMMUTIL_UNKNOWN here; SM2 passes the dispatch but is then refused by the inner
    // curve check.
    return dispatchPointOp(curveId, COMMUTIL_UNKNOWN, [&](int nid) {
        return CommUtil_Inner_ec_recover_public(nid, recid, digest, digestLen, sig, sigLen, pub, pubLen);
    });
}

}  // extern "C"
