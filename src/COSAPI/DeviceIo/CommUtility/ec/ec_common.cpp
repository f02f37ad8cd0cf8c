/*
 * Wraps libcrypto's EC objects in owning helpers. The allocators turn a null result into
 * std::bad_alloc, while refusals by the library come back as status codes. Callers pass points as
 * raw 64-byte x || y: decodePoint adds the uncompressed prefix byte and encodePoint strips it, and
 * publicFromScalar builds on both. buildPkey turns raw private and public parts into an EVP key
 * through a parameter builder. The last pair converts between raw r || s signatures and DER.
 */
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/ec/ec_internal.h"

namespace commutil {
namespace ec {

// Exactly three curves are accepted: secp256k1, P-256 (prime256v1) and SM2.
bool isSupportedCurve(int nid) { return nid == NID_secp256k1 || nid == NID_X9_62_prime256v1 || nid == NID_sm2; }

Group newGroup(int nid) {
    // Uses the default library context and no property query.
    Group group(EC_GROUP_new_by_curve_name_ex(nullptr, nullptr, nid));
    if (!group) throw std::bad_alloc();
    return group;
}

BnCtx newBnCtx() {
    BnCtx ctx(BN_CTX_new());
    if (!ctx) throw std::bad_alloc();
    return ctx;
}

Point newPoint(const EC_GROUP *group) {
    Point point(EC_POINT_new(group));
    if (!point) throw std::bad_alloc();
    return point;
}

Bn newBn() {
    Bn bn(BN_new());
    if (!bn) throw std::bad_alloc();
    return bn;
}

// The secure heap and the constant-time flag keep secret scalars apart from public numbers.
Bn newSecretBn() {
    Bn bn(BN_secure_new());
    if (!bn) throw std::bad_alloc();
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    return bn;
}

// Bytes are read big-endian, so len = 0 gives zero. A length above INT32_MAX, or a conversion
// failure, throws.
Bn bnFromBytes(const unsigned char *bytes, size_t len, bool secret) {
    Bn bn = secret ? newSecretBn() : newBn();
    if (len > static_cast<size_t>(INT32_MAX) || !BN_bin2bn(bytes, static_cast<int>(len), bn.get()))
        throw std::bad_alloc();
    return bn;
}

uint32_t decodePoint(const EC_GROUP *group, const unsigned char *xy, EC_POINT *point, BN_CTX *bn) {
    unsigned char octets[1 + kPointLen];
    // The prefix byte makes the 65-byte uncompressed encoding. oct2point rejects points that are
    // not on the curve.
    octets[0] = POINT_CONVERSION_UNCOMPRESSED;
    std::memcpy(octets + 1, xy, kPointLen);
    if (EC_POINT_oct2point(group, point, octets, sizeof octets, bn) != 1) return COMMUTIL_CRYPTO_FAIL;
    return COMMUTIL_OK;
}

uint32_t encodePoint(const EC_GROUP *group, const EC_POINT *point, unsigned char *xy, BN_CTX *bn) {
    unsigned char octets[1 + kPointLen];
    // Infinity has no x || y form, so it is refused before encoding.
    if (EC_POINT_is_at_infinity(group, point)) return COMMUTIL_CRYPTO_FAIL;
    // Anything other than exactly 65 output bytes fails.
    if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, octets, sizeof octets, bn) != sizeof octets)
        return COMMUTIL_CRYPTO_FAIL;
    std::memcpy(xy, octets + 1, kPointLen);
    return COMMUTIL_OK;
}

uint32_t publicFromScalar(const EC_GROUP *group, const BIGNUM *d, unsigned char *xy, BN_CTX *bn) {
    Point point = newPoint(group);
    // d = 0 gives infinity, which encodePoint then refuses.
    if (EC_POINT_mul(group, point.get(), d, nullptr, nullptr, bn) != 1) return COMMUTIL_CRYPTO_FAIL;
    return encodePoint(group, point.get(), xy, bn);
}

uint32_t buildPkey(const char *keyType, int nid, const BIGNUM *priv, const unsigned char *pubXy, Pkey &out) {
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) throw std::bad_alloc();
    const char *groupName = OBJ_nid2sn(nid);
    // A nid with no short name ends the call before any key is built.
    if (!groupName) return COMMUTIL_CRYPTO_INIT_FAIL;
    unsigned char octets[1 + kPointLen];
    if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0)) throw std::bad_alloc();
    if (priv && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv)) throw std::bad_alloc();
    if (pubXy) {
        octets[0] = POINT_CONVERSION_UNCOMPRESSED;
        std::memcpy(octets + 1, pubXy, kPointLen);
        if (!OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, octets, sizeof octets))
            throw std::bad_alloc();
    }
    // Private values land in the builder's secure block, which is wiped on release.
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params) throw std::bad_alloc();
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, keyType, nullptr));
    if (!ctx) return COMMUTIL_CRYPTO_INIT_FAIL;
    if (EVP_PKEY_fromdata_init(ctx.get()) <= 0) return COMMUTIL_CRYPTO_INIT_FAIL;
    EVP_PKEY *pkey = nullptr;
    // A key pair is asked for only when priv is given. Otherwise only the public part is built.
    const int selection = priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(ctx.get(), &pkey, selection, params.get()) <= 0) return COMMUTIL_CRYPTO_INIT_FAIL;
    // out takes ownership only on success and is left untouched on every failure return.
    out.reset(pkey);
    return COMMUTIL_OK;
}

bool derToRaw(const unsigned char *der, size_t derLen, unsigned char *rs) {
    const unsigned char *p = der;
    EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
    if (!sig) return false;
    const BIGNUM *r = nullptr;
    const BIGNUM *s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // BN_bn2binpad left-pads each value to 32 bytes. It returns -1 for a value longer than 32
    // bytes, which gives false.
    return BN_bn2binpad(r, rs, kScalarLen) == static_cast<int>(kScalarLen) &&
           BN_bn2binpad(s, rs + kScalarLen, kScalarLen) == static_cast<int>(kScalarLen);
}

void rawToDer(const unsigned char *sig, size_t sigLen, std::vector<unsigned char> &der) {
    // sig is split in two equal halves. For sigLen = 64 that is 32 + 32 bytes, and an odd length
    // ignores the last byte.
    const size_t half = sigLen / 2;
    Bn r = bnFromBytes(sig, half, false);
    Bn s = bnFromBytes(sig + half, half, false);
    EcdsaSig ecdsa(ECDSA_SIG_new());
    if (!ecdsa || ECDSA_SIG_set0(ecdsa.get(), r.get(), s.get()) != 1) throw std::bad_alloc();
    // After a successful set0, the signature owns r and s, so the Bn owners give them up to avoid
    // a double free. If set0 fails, they still free both.
    r.release();
    s.release();
    // First pass measures, second pass encodes into the resized vector.
    const int len = i2d_ECDSA_SIG(ecdsa.get(), nullptr);
    if (len <= 0) throw std::bad_alloc();
    der.resize(static_cast<size_t>(len));
    unsigned char *p = der.data();
    if (i2d_ECDSA_SIG(ecdsa.get(), &p) != len) throw std::bad_alloc();
}

}  // namespace ec
}  // namespace commutil
