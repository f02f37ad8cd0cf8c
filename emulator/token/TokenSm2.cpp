/*
 * Implements the token's SM2 on OpenSSL big numbers and EC points: key generation, the Z hash,
 * signing and verifying a digest, encryption and decryption, the SM3 KDF and the key agreement.
 * Each public function builds its own Curve (the sm2p256v1 group plus a secure BN_CTX) and drops
 * it on return, so no state is shared between calls and they need no order. Raw bytes enter
 * through privateScalar (32 bytes, in [1, n-1]) and point (64 bytes, on the curve). Results leave
 * through coordinates and field as fixed 32-byte big-endian fields. Masks and shared points are
 * wiped once they are used.
 */
#include "emulator/token/TokenSm2.h"

#include <openssl/crypto.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "emulator/token/TokenApdu.h"
#include "emulator/token/TokenCrypto.h"
#include "emulator/token/TokenOpenSsl.h"

namespace bvemu {
namespace token {
namespace sm2 {

namespace {

using Bn = BnPtr;
using Point = PointPtr;

// The half-width of the order used by the key agreement's x̄ = 2^w + (x mod 2^w).
constexpr int kAgreementW = 127;

// sm2p256v1 with its scratch space; every operation makes its own.
class Curve {
public:
    // Either member may come back null when OpenSSL fails, so callers test ok() before using any
    // other method.
    Curve() : m_group(EC_GROUP_new_by_curve_name(NID_sm2)), m_ctx(BN_CTX_secure_new()) {}

    bool ok() const { return m_group && m_ctx; }
    const BIGNUM *order() const { return EC_GROUP_get0_order(m_group.get()); }
    BN_CTX *ctx() const { return m_ctx.get(); }
    const EC_GROUP *group() const { return m_group.get(); }

    Bn number() const { return Bn(BN_new()); }
    // Reads the bytes as a big-endian number into a newly allocated BIGNUM; null when the
    // allocation fails.
    Bn number(const uint8_t *data, size_t n) const { return Bn(BN_bin2bn(data, static_cast<int>(n), nullptr)); }

    // A scalar in [1, n-1] (one below for signing keys, whose 1 + d must invert).
    Bn privateScalar(const Bytes &bytes) const {
        // The length must be exactly 32: a 31-byte key is refused even when its value would be in
        // range.
        if (bytes.size() != kScalarSize) return nullptr;
        Bn d = number(bytes.data(), bytes.size());
        // Zero and anything at or above the order n are refused, so the result lies in [1, n-1].
        if (!d || BN_is_zero(d.get()) || BN_cmp(d.get(), order()) >= 0) return nullptr;
        return d;
    }
    Bn randomScalar() const {
        Bn k = number();
        do {
            // BN_priv_rand_range draws from [0, n-1]; the loop redraws on zero, so the scalar lies
            // in [1, n-1].
            if (!k || BN_priv_rand_range(k.get(), order()) != 1) return nullptr;
        } while (BN_is_zero(k.get()));
        return k;
    }

    // X || Y as a point on the curve; null when it is not one.
    Point point(const Bytes &xy) const {
        // X and Y are 32 bytes each, big-endian; any other total length is not a point.
        if (xy.size() != kPointSize) return nullptr;
        Bn x = number(xy.data(), 32);
        Bn y = number(xy.data() + 32, 32);
        Point p(EC_POINT_new(m_group.get()));
        // The separate on-curve check is what rejects coordinates that OpenSSL accepted but that
        // lie off sm2p256v1.
        if (!x || !y || !p ||
            EC_POINT_set_affine_coordinates(m_group.get(), p.get(), x.get(), y.get(), m_ctx.get()) != 1 ||
            EC_POINT_is_on_curve(m_group.get(), p.get(), m_ctx.get()) != 1)
            return nullptr;
        return p;
    }
    bool coordinates(const EC_POINT *p, Bytes *xy) const {
        // The point at infinity has no affine form, so it is refused here; the callers rely on
        // this to reject a degenerate product or shared point.
        if (EC_POINT_is_at_infinity(m_group.get(), p)) return false;
        Bn x = number();
        Bn y = number();
        Bytes out(kPointSize);
        // Padding to 32 keeps leading zero bytes, so each coordinate has a fixed width; *xy is
        // left untouched on any failure.
        if (!x || !y || EC_POINT_get_affine_coordinates(m_group.get(), p, x.get(), y.get(), m_ctx.get()) != 1 ||
            BN_bn2binpad(x.get(), out.data(), 32) != 32 || BN_bn2binpad(y.get(), out.data() + 32, 32) != 32)
            return false;
        *xy = std::move(out);
        return true;
    }
    // g·G + m·q (either part may be left out with a null scalar).
    Point multiply(const BIGNUM *g, const EC_POINT *q, const BIGNUM *m) const {
        Point r(EC_POINT_new(m_group.get()));
        // EC_POINT_mul adds g·G and m·q in one call; a null g leaves out the generator term, and a
        // null q and m leave out the other term.
        if (!r || EC_POINT_mul(m_group.get(), r.get(), g, q, m, m_ctx.get()) != 1) return nullptr;
        return r;
    }

    // x̄ = 2^w + (x mod 2^w) of a point's x coordinate (its first 32 bytes).
    Bn reducedX(const Bytes &xy) const {
        Bn x = number(xy.data(), 32);
        // Keeps the low 127 bits and then sets bit 127: for example x = 2^200 + 5 becomes 2^127 +
        // 5.
        if (!x || BN_mask_bits(x.get(), kAgreementW) != 1 || BN_set_bit(x.get(), kAgreementW) != 1) return nullptr;
        return x;
    }

private:
    GroupPtr m_group;
    BnCtxPtr m_ctx;
};

Bytes field(const BIGNUM *value) {
    Bytes out(32);
    // Empty when the value does not fit in 32 bytes, which callers can tell from the length.
    if (BN_bn2binpad(value, out.data(), 32) != 32) out.clear();
    return out;
}

bool allZero(const Bytes &bytes) {
    // ORs every byte rather than stopping at the first non-zero one.
    uint8_t any = 0;
    for (uint8_t b : bytes) any |= b;
    return any == 0;
}

}  // namespace

bool generateKey(Bytes *privateKey, Bytes *point) {
    Curve curve;
    if (!curve.ok()) return false;
    for (;;) {
        Bn d = curve.randomScalar();
        if (!d) return false;
        Bytes scalar = field(d.get());
        // 1 + d must have an inverse for signing.
        Bn next = curve.number();
        // With d = n - 1, 1 + d equals n, which is 0 mod n and has no inverse in signDigest, so
        // that draw is dropped and the loop tries again.
        if (!next || BN_copy(next.get(), d.get()) == nullptr || BN_add_word(next.get(), 1) != 1) return false;
        if (BN_cmp(next.get(), curve.order()) == 0) continue;
        Bytes pub;
        // The point comes from publicKey, which parses the padded scalar again through
        // privateScalar.
        if (!publicKey(scalar, &pub)) return false;
        *privateKey = std::move(scalar);
        *point = std::move(pub);
        return true;
    }
}

bool publicKey(const Bytes &privateKey, Bytes *point) {
    Curve curve;
    if (!curve.ok()) return false;
    Bn d = curve.privateScalar(privateKey);
    if (!d) return false;
    // Only the generator term: d·G.
    Point p = curve.multiply(d.get(), nullptr, nullptr);
    return p && curve.coordinates(p.get(), point);
}

bool validPoint(const Bytes &point) {
    Curve curve;
    return curve.ok() && curve.point(point) != nullptr;
}

bool userHash(const Bytes &id, const Bytes &point, Bytes *z) {
    Curve curve;
    // ENTL is the id length in bits held in 16 bits; 0x1FFF bytes gives 65528 bits, which still
    // fits.
    if (!curve.ok() || point.size() != kPointSize || id.size() > 0x1FFF) return false;
    Bn p = curve.number();
    Bn a = curve.number();
    Bn b = curve.number();
    Bytes generator;
    if (!p || !a || !b || EC_GROUP_get_curve(curve.group(), p.get(), a.get(), b.get(), curve.ctx()) != 1 ||
        !curve.coordinates(EC_GROUP_get0_generator(curve.group()), &generator))
        return false;
    Bytes input;
    // For the 16-byte default id, ENTL is 128 (bytes 00 80).
    putBe16(input, static_cast<uint16_t>(id.size() * 8));
    // a and b are padded to 32 bytes each, and the generator is X || Y; the given point is hashed
    // as it stands and is not checked against the curve.
    input = concat({input, id, field(a.get()), field(b.get()), generator, point});
    return digest(HashKind::Sm3, input, z);
}

bool messageDigest(const Bytes &id, const Bytes &point, const Bytes &message, Bytes *e) {
    Bytes z;
    return userHash(id, point, &z) && digest(HashKind::Sm3, concat({z, message}), e);
}

bool signDigest(const Bytes &privateKey, const Bytes &e, Bytes *signature) {
    Curve curve;
    // The digest must be exactly 32 bytes; it is read as a number without being reduced first.
    if (!curve.ok() || e.size() != kHashSize) return false;
    Bn d = curve.privateScalar(privateKey);
    Bn en = curve.number(e.data(), e.size());
    Bn inverse = curve.number();
    Bn r = curve.number();
    Bn s = curve.number();
    Bn product = curve.number();
    if (!d || !en || !inverse || !r || !s || !product) return false;
    // (1 + d)^-1 mod n
    if (BN_copy(inverse.get(), d.get()) == nullptr || BN_add_word(inverse.get(), 1) != 1 ||
        BN_mod_inverse(inverse.get(), inverse.get(), curve.order(), curve.ctx()) == nullptr)
        return false;
    // Each pass uses a fresh k; a pass is dropped when r is 0, when r + k equals n, or when s is
    // 0.
    for (;;) {
        Bn k = curve.randomScalar();
        if (!k) return false;
        Point kg = curve.multiply(k.get(), nullptr, nullptr);
        Bytes xy;
        if (!kg || !curve.coordinates(kg.get(), &xy)) return false;
        Bn x1 = curve.number(xy.data(), 32);
        // r = (e + x1) mod n.
        if (!x1 || BN_mod_add(r.get(), en.get(), x1.get(), curve.order(), curve.ctx()) != 1) return false;
        if (BN_is_zero(r.get())) continue;
        Bn rk = curve.number();
        if (!rk || BN_add(rk.get(), r.get(), k.get()) != 1) return false;
        // Since r and k are both below n, their plain sum equal to n is the only way it is 0 mod
        // n.
        if (BN_cmp(rk.get(), curve.order()) == 0) continue;
        // s = (1 + d)^-1 (k - r d) mod n
        if (BN_mod_mul(product.get(), r.get(), d.get(), curve.order(), curve.ctx()) != 1 ||
            BN_mod_sub(s.get(), k.get(), product.get(), curve.order(), curve.ctx()) != 1 ||
            BN_mod_mul(s.get(), s.get(), inverse.get(), curve.order(), curve.ctx()) != 1)
            return false;
        if (BN_is_zero(s.get())) continue;
        *signature = concat({field(r.get()), field(s.get())});
        return true;
    }
}

bool verifyDigest(const Bytes &point, const Bytes &e, const Bytes &signature) {
    Curve curve;
    // The signature is r || s, 32 bytes each.
    if (!curve.ok() || e.size() != kHashSize || signature.size() != 2 * kScalarSize) return false;
    Point p = curve.point(point);
    Bn r = curve.number(signature.data(), 32);
    Bn s = curve.number(signature.data() + 32, 32);
    Bn t = curve.number();
    Bn en = curve.number(e.data(), e.size());
    Bn check = curve.number();
    if (!p || !r || !s || !t || !en || !check) return false;
    for (const BIGNUM *v : {r.get(), s.get()}) {
        // r and s must both lie in [1, n-1].
        if (BN_is_zero(v) || BN_cmp(v, curve.order()) >= 0) return false;
    }
    // t = (r + s) mod n, and t = 0 is refused.
    if (BN_mod_add(t.get(), r.get(), s.get(), curve.order(), curve.ctx()) != 1 || BN_is_zero(t.get())) return false;
    // Computes s·G + t·P in one call.
    Point sum = curve.multiply(s.get(), p.get(), t.get());
    Bytes xy;
    if (!sum || !curve.coordinates(sum.get(), &xy)) return false;
    Bn x1 = curve.number(xy.data(), 32);
    // Accepts only when (e + x1) mod n of the computed point equals r.
    return x1 && BN_mod_add(check.get(), en.get(), x1.get(), curve.order(), curve.ctx()) == 1 &&
           BN_cmp(check.get(), r.get()) == 0;
}

Bytes kdf(const Bytes &z, size_t length) {
    Bytes out;
    // The counter starts at 1 and is appended big-endian in 4 bytes; a length of 40 takes two
    // 32-byte blocks and is then cut to 40, and a length of 0 hashes nothing.
    for (uint32_t counter = 1; out.size() < length; ++counter) {
        Bytes input = z;
        putBe32(input, counter);
        Bytes block;
        // On a hash failure the result is empty, so callers compare its size with the length they
        // asked for.
        if (!digest(HashKind::Sm3, input, &block)) return Bytes();
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

bool encrypt(const Bytes &point, const Bytes &message, Bytes *cipher) {
    Curve curve;
    // An empty message is refused, so an empty mask can only mean the KDF failed.
    if (!curve.ok() || message.empty()) return false;
    Point p = curve.point(point);
    if (!p) return false;
    for (;;) {
        Bn k = curve.randomScalar();
        if (!k) return false;
        Point c1 = curve.multiply(k.get(), nullptr, nullptr);
        // The shared point is k·P, which decrypt rebuilds as d·C1.
        Point shared = curve.multiply(nullptr, p.get(), k.get());
        Bytes c1xy;
        Bytes xy;
        if (!c1 || !shared || !curve.coordinates(c1.get(), &c1xy) || !curve.coordinates(shared.get(), &xy))
            return false;
        Bytes mask = kdf(xy, message.size());
        if (mask.size() != message.size()) return false;
        // An all-zero mask would leave C2 equal to the message, so a new k is drawn.
        if (allZero(mask)) continue;
        Bytes c2(message.size());
        for (size_t i = 0; i < message.size(); ++i) c2[i] = static_cast<uint8_t>(message[i] ^ mask[i]);
        Bytes c3;
        const Bytes x2(xy.begin(), xy.begin() + 32);
        const Bytes y2(xy.begin() + 32, xy.end());
        // C3 = SM3(x2 || M || y2).
        if (!digest(HashKind::Sm3, concat({x2, message, y2}), &c3)) return false;
        wipe(mask);
        wipe(xy);
        *cipher = concat({c1xy, c3, c2});
        return true;
    }
}

bool decrypt(const Bytes &privateKey, const Bytes &cipher, Bytes *message) {
    Curve curve;
    // The cipher must hold at least one byte of C2 after C1 (64) and C3 (32), so it needs more
    // than 96 bytes.
    if (!curve.ok() || cipher.size() <= kPointSize + kHashSize) return false;
    Bn d = curve.privateScalar(privateKey);
    // C1 must be a point on the curve before it is multiplied.
    Point c1 = curve.point(Bytes(cipher.begin(), cipher.begin() + kPointSize));
    if (!d || !c1) return false;
    Point shared = curve.multiply(nullptr, c1.get(), d.get());
    Bytes xy;
    if (!shared || !curve.coordinates(shared.get(), &xy)) return false;
    const Bytes c3(cipher.begin() + kPointSize, cipher.begin() + kPointSize + kHashSize);
    const Bytes c2(cipher.begin() + kPointSize + kHashSize, cipher.end());
    Bytes mask = kdf(xy, c2.size());
    // An all-zero mask is refused here too, matching encrypt.
    if (mask.size() != c2.size() || allZero(mask)) return false;
    Bytes plain(c2.size());
    for (size_t i = 0; i < c2.size(); ++i) plain[i] = static_cast<uint8_t>(c2[i] ^ mask[i]);
    Bytes u;
    const Bytes x2(xy.begin(), xy.begin() + 32);
    const Bytes y2(xy.begin() + 32, xy.end());
    // Compares all 32 bytes in constant time.
    const bool good = digest(HashKind::Sm3, concat({x2, plain, y2}), &u) && CRYPTO_memcmp(u.data(), c3.data(), 32) == 0;
    wipe(mask);
    wipe(xy);
    // On a mismatch the recovered plaintext is wiped and *message is left as it was.
    if (!good) {
        wipe(plain);
        return false;
    }
    *message = std::move(plain);
    return true;
}

bool agreeKey(const AgreementSide &own, const Bytes &peerPoint, const Bytes &peerEphemeral, const Bytes &zInitiator,
              const Bytes &zResponder, size_t length, Bytes *key) {
    Curve curve;
    // reducedX reads the first 32 bytes of the own ephemeral point, so its length is checked
    // first.
    if (!curve.ok() || own.ephemeralPoint.size() != kPointSize) return false;
    Bn d = curve.privateScalar(own.privateKey);
    // Both the static and the ephemeral private scalars must lie in [1, n-1].
    Bn r = curve.privateScalar(own.ephemeralPrivate);
    Point peer = curve.point(peerPoint);
    Point peerR = curve.point(peerEphemeral);
    Bn ownX = curve.reducedX(own.ephemeralPoint);
    Bn peerX = curve.reducedX(peerEphemeral);
    Bn t = curve.number();
    if (!d || !r || !peer || !peerR || !ownX || !peerX || !t) return false;
    // t = (d + x̄ · r) mod n
    if (BN_mod_mul(t.get(), ownX.get(), r.get(), curve.order(), curve.ctx()) != 1 ||
        BN_mod_add(t.get(), t.get(), d.get(), curve.order(), curve.ctx()) != 1)
        return false;
    // V = [t](P' + [x̄'] R')
    Point sum = curve.multiply(nullptr, peerR.get(), peerX.get());
    // sum = x̄'·R' + P'.
    if (!sum || EC_POINT_add(curve.group(), sum.get(), sum.get(), peer.get(), curve.ctx()) != 1) return false;
    Point v = curve.multiply(nullptr, sum.get(), t.get());
    Bytes xy;
    // A V at infinity ends the agreement with false.
    if (!v || !curve.coordinates(v.get(), &xy)) return false;
    // Both sides pass ZA (initiator) before ZB (responder), so both hash the same bytes and reach
    // the same key.
    Bytes derived = kdf(concat({xy, zInitiator, zResponder}), length);
    wipe(xy);
    // A size mismatch means the KDF failed.
    if (derived.size() != length) return false;
    *key = std::move(derived);
    return true;
}

}  // namespace sm2
}  // namespace token
}  // namespace bvemu
