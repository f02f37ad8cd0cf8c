// SM2 key agreement (initiator A, responder B) with SM3.
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "COSAPI/DeviceIo/CommUtility/ec/sm2_internal.h"

using namespace commutil::ec;

namespace {

// x-bar = 2^127 + (x mod 2^127) for the x coordinate of a point (x || y).
Bn xBar(const unsigned char *pointXy) {
    // The first kScalarLen bytes (x) are read big-endian as a public number, then cut to their low
    // 127 bits and bit 127 is set. For example, x = 2^200 + 5 masks to 5 and comes out as 2^127 +
    // 5.
    Bn x = bnFromBytes(pointXy, kScalarLen, false);
    BN_mask_bits(x.get(), 127);  // answers 0 when x is already below 2^127
    // A failure to set the bit is reported as std::bad_alloc, which the flat functions' guard
    // turns into a memory error code.
    if (BN_set_bit(x.get(), 127) != 1) throw std::bad_alloc();
    return x;
}

// The values both sides compute the same way from their own view:
//   own:  d (static private), r (ephemeral private), R (own ephemeral point)
//   peer: P (static public), R (ephemeral point)
// shared = ((h t) mod n) (Ppeer + x-bar(Rpeer) Rpeer) with t = (d + x-bar(Rown) r) mod n.
uint32_t sharedPoint(const EC_GROUP *group, BN_CTX *bn, const unsigned char *priv, const unsigned char *ephPriv,
                     const unsigned char *ownEphXy, const unsigned char *peerPubXy, const unsigned char *peerEphXy,
                     unsigned char *sharedXy) {
    // Both peer points are decoded onto the curve before any secret scalar is used. A point off
    // the curve returns decodePoint's code unchanged.
    Point peerPub = newPoint(group);
    Point peerEph = newPoint(group);
    uint32_t rv;
    if ((rv = decodePoint(group, peerPubXy, peerPub.get(), bn)) != COMMUTIL_OK) return rv;
    if ((rv = decodePoint(group, peerEphXy, peerEph.get(), bn)) != COMMUTIL_OK) return rv;

    // The group's order n and cofactor h are read here. The code stops if either is missing, so
    // the scalar arithmetic below never runs on a null modulus.
    const BIGNUM *order = EC_GROUP_get0_order(group);
    const BIGNUM *cofactor = EC_GROUP_get0_cofactor(group);
    if (!order || !cofactor) return COMMUTIL_CRYPTO_FAIL;
    // Both private scalars are loaded as secret numbers, which are kept on the secure heap and
    // flagged constant-time.
    Bn d = bnFromBytes(priv, kScalarLen, true);
    Bn r = bnFromBytes(ephPriv, kScalarLen, true);
    Bn ownBar = xBar(ownEphXy);
    Bn peerBar = xBar(peerEphXy);
    Bn t = newSecretBn();
    // Builds t in place: first x-bar(Rown) times r mod n, then plus d mod n, then times the
    // cofactor mod n. So t ends as (h t) mod n, and the curve multiplications below need only one
    // scalar.
    if (BN_mod_mul(t.get(), ownBar.get(), r.get(), order, bn) != 1 ||
        BN_mod_add(t.get(), t.get(), d.get(), order, bn) != 1 || BN_mod_mul(t.get(), t.get(), cofactor, order, bn) != 1)
        return COMMUTIL_CRYPTO_FAIL;

    Point sum = newPoint(group);
    // A null generator scalar makes this pure point multiplication: sum = x-bar(Rpeer) times
    // Rpeer, then the peer's static key is added.
    if (EC_POINT_mul(group, sum.get(), nullptr, peerEph.get(), peerBar.get(), bn) != 1 ||
        EC_POINT_add(group, sum.get(), sum.get(), peerPub.get(), bn) != 1)
        return COMMUTIL_CRYPTO_FAIL;
    Point shared = newPoint(group);
    // encodePoint refuses the point at infinity. A degenerate shared point therefore ends in
    // COMMUTIL_CRYPTO_FAIL rather than yielding key material.
    if (EC_POINT_mul(group, shared.get(), nullptr, sum.get(), t.get(), bn) != 1) return COMMUTIL_CRYPTO_FAIL;
    return encodePoint(group, shared.get(), sharedXy, bn);
}

// K = SM3(Z || 1) || SM3(Z || 2) || ... cut to klen bytes.
uint32_t kdf(const unsigned char *z, size_t zLen, unsigned char *key, uint64_t klen) {
    // The length limit is checked before any byte of key is written.
    if (klen > COMMUTIL_SM2_MAX_KLEN) return COMMUTIL_CRYPTO_FAIL;
    Sm3 sm3;
    unsigned char block[kSm3Len];
    uint32_t rv = COMMUTIL_OK;
    uint32_t counter = 1;
    // Each round hashes Z with a 4-byte big-endian counter starting at 1 and copies at most
    // kSm3Len bytes. For klen = 40, round 1 copies 32 bytes and round 2 copies min(32, 8) = 8.
    // With klen = 0 nothing is written and the call succeeds. A hash failure breaks out and leaves
    // key only partly filled.
    for (uint64_t done = 0; done < klen; done += kSm3Len, ++counter) {
        const unsigned char ct[4] = {static_cast<unsigned char>(counter >> 24),
                                     static_cast<unsigned char>(counter >> 16),
                                     static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
        if ((rv = sm3.init()) != COMMUTIL_OK || (rv = sm3.update(z, zLen)) != COMMUTIL_OK ||
            (rv = sm3.update(ct, sizeof ct)) != COMMUTIL_OK || (rv = sm3.final(block)) != COMMUTIL_OK)
            break;
        std::memcpy(key + done, block, static_cast<size_t>(std::min<uint64_t>(kSm3Len, klen - done)));
    }
    // The last block is wiped on success and on failure alike.
    OPENSSL_cleanse(block, sizeof block);
    // Any SM3 failure code is reported as COMMUTIL_CRYPTO_FAIL.
    return rv == COMMUTIL_OK ? COMMUTIL_OK : COMMUTIL_CRYPTO_FAIL;
}

// Everything the confirmation values hash: the shared point, ZA, ZB and both
// ephemeral points (RA first, then RB).
struct Transcript {
    // Holds the shared point as x || y in wiped memory. In both steps za always holds A's Z and zb
    // B's Z, and ra/rb hold A's and B's ephemeral points, whichever side is computing.
    SecureBytes shared{kPointLen};
    unsigned char za[kSm3Len];
    unsigned char zb[kSm3Len];
    unsigned char ra[kPointLen];
    unsigned char rb[kPointLen];
};

// Z is the shared x || y followed by ZA and ZB (64 + 32 + 32 = 128 bytes) in wiped memory. Because
// the fields are fixed by role rather than by caller, A and B derive the same key.
uint32_t deriveKey(const Transcript &t, unsigned char *key, uint64_t klen) {
    SecureBytes z(kPointLen + 2 * kSm3Len);
    std::memcpy(z.data(), t.shared.data(), kPointLen);
    std::memcpy(z.data() + kPointLen, t.za, kSm3Len);
    std::memcpy(z.data() + kPointLen + kSm3Len, t.zb, kSm3Len);
    return kdf(z.data(), z.size(), key, klen);
}

// H = SM3(x || ZA || ZB || x1 || y1 || x2 || y2) with the shared point's x.
uint32_t innerHash(const Transcript &t, unsigned char *h) {
    Sm3 sm3;
    uint32_t rv;
    if ((rv = sm3.init()) != COMMUTIL_OK) return rv;
    if ((rv = sm3.update(t.shared.data(), kScalarLen)) != COMMUTIL_OK ||
        (rv = sm3.update(t.za, kSm3Len)) != COMMUTIL_OK || (rv = sm3.update(t.zb, kSm3Len)) != COMMUTIL_OK ||
        (rv = sm3.update(t.ra, kPointLen)) != COMMUTIL_OK || (rv = sm3.update(t.rb, kPointLen)) != COMMUTIL_OK)
        return rv;
    return sm3.final(h);
}

// S = SM3(tag || y || H): tag 0x02 gives SB (and A's S1), 0x03 gives S2 and SA.
uint32_t confirmation(unsigned char tag, const Transcript &t, const unsigned char *h, unsigned char *out) {
    Sm3 sm3;
    uint32_t rv;
    if ((rv = sm3.init()) != COMMUTIL_OK) return rv;
    // The shared point's y is its second half, at offset kScalarLen.
    if ((rv = sm3.update(&tag, 1)) != COMMUTIL_OK ||
        (rv = sm3.update(t.shared.data() + kScalarLen, kScalarLen)) != COMMUTIL_OK ||
        (rv = sm3.update(h, kSm3Len)) != COMMUTIL_OK)
        return rv;
    return sm3.final(out);
}

// Writes a confirmation value into an output with its capacity.
uint32_t writeConfirmation(unsigned char tag, const Transcript &t, const unsigned char *h, unsigned char *out,
                           uint64_t *outLen) {
    // A short capacity reports the needed length and writes nothing. outLen must not be null, so
    // callers check it before calling.
    if (*outLen < kSm3Len) {
        *outLen = kSm3Len;
        return COMMUTIL_BUFFER_TOO_SMALL;
    }
    const uint32_t rv = confirmation(tag, t, h, out);
    if (rv != COMMUTIL_OK) return rv;
    *outLen = kSm3Len;
    return COMMUTIL_OK;
}

}  // namespace

extern "C" {

// Forwards to CommUtil_sm2_genkey with the public output first and the private output second, the
// reverse of this function's parameter order.
uint32_t CommUtil_sm2_keyagreement_step1(unsigned char *priv, uint64_t *privLen, unsigned char *pub, uint64_t *pubLen) {
    return CommUtil_sm2_genkey(pub, pubLen, priv, privLen);
}

uint32_t CommUtil_sm2_keyagreement_step2(const unsigned char *peerPub, uint64_t peerPubLen,
                                         const unsigned char *peerEph, uint64_t peerEphLen, const unsigned char *priv,
                                         uint64_t privLen, const unsigned char *peerId, uint64_t peerIdLen,
                                         const unsigned char *ownId, uint64_t ownIdLen, unsigned char *ephPriv,
                                         uint64_t *ephPrivLen, unsigned char *ephPub, uint64_t *ephPubLen,
                                         unsigned char *key, uint64_t klen, unsigned char *sb, uint64_t *sbLen,
                                         unsigned char *s2, uint64_t *s2Len) {
    // Responder B: makes RB, derives the shared point, ZA (peer's) and ZB (own), the key, and
    // optionally SB and S2.
    return guarded([&]() -> uint32_t {
        // The id lengths and klen must be nonzero. sb and s2 are optional and are not checked
        // here.
        if (!peerPub || peerPubLen != kPointLen || !peerEph || peerEphLen != kPointLen || !priv ||
            privLen != kScalarLen || !peerId || peerIdLen == 0 || !ownId || ownIdLen == 0 || !ephPriv || !ephPrivLen ||
            !ephPub || !ephPubLen || !key || klen == 0)
            return COMMUTIL_ARGUMENTBAD;

        // B's ephemeral pair (rB, RB).
        Transcript t;
        SecureBytes rB(kScalarLen);
        uint32_t rv;
        // A fresh ephemeral pair is made on every call before the buffer checks. A retry after
        // COMMUTIL_BUFFER_TOO_SMALL therefore yields a different RB.
        if ((rv = sm2GeneratePair(t.rb, rB.data())) != COMMUTIL_OK) return rv;
        if (*ephPubLen < kPointLen) {
            *ephPubLen = kPointLen;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        // ephPub is already written when a short ephPriv capacity ends the call.
        std::memcpy(ephPub, t.rb, kPointLen);
        *ephPubLen = kPointLen;
        if (*ephPrivLen < kScalarLen) {
            *ephPrivLen = kScalarLen;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        std::memcpy(ephPriv, rB.data(), kScalarLen);
        *ephPrivLen = kScalarLen;

        // V from B's side, then ZA (peer) and ZB (own).
        std::memcpy(t.ra, peerEph, kPointLen);
        Group group = newGroup(NID_sm2);
        BnCtx bn = newBnCtx();
        // B's own ephemeral point is t.rb, and the peer's ephemeral (A's RA) is already copied
        // into t.ra.
        if ((rv = sharedPoint(group.get(), bn.get(), priv, rB.data(), t.rb, peerPub, peerEph, t.shared.data())) !=
            COMMUTIL_OK)
            return rv;
        unsigned char ownPub[kPointLen];
        // B's static public key is not passed in, so it is recomputed from priv for ZB.
        Bn d = bnFromBytes(priv, kScalarLen, true);
        if ((rv = publicFromScalar(group.get(), d.get(), ownPub, bn.get())) != COMMUTIL_OK) return rv;
        // ZA comes from the peer's id and key, ZB from B's own. This matches step3, where A fills
        // za from its own values.
        if ((rv = sm2ComputeZ(group.get(), peerId, peerIdLen, peerPub, t.za, bn.get())) != COMMUTIL_OK) return rv;
        if ((rv = sm2ComputeZ(group.get(), ownId, ownIdLen, ownPub, t.zb, bn.get())) != COMMUTIL_OK) return rv;
        // The key is written before the confirmations. A later failure returns an error with key
        // already filled.
        if ((rv = deriveKey(t, key, klen)) != COMMUTIL_OK) return rv;

        // A confirmation is produced only when both its buffer and its length pointer are given.
        // With neither requested, H is not computed.
        const bool wantSb = sb && sbLen;
        const bool wantS2 = s2 && s2Len;
        if (!wantSb && !wantS2) return COMMUTIL_OK;
        unsigned char h[kSm3Len];
        if ((rv = innerHash(t, h)) != COMMUTIL_OK) return rv;
        // Tag 0x02 gives SB for A to check. Tag 0x03 gives S2, which equals A's SA when both sides
        // share the same transcript.
        if (wantSb && (rv = writeConfirmation(0x02, t, h, sb, sbLen)) != COMMUTIL_OK) return rv;
        if (wantS2 && (rv = writeConfirmation(0x03, t, h, s2, s2Len)) != COMMUTIL_OK) return rv;
        return COMMUTIL_OK;
    });
}

// Initiator A: rebuilds RA from rA, derives the shared point, ZA (own) and ZB (peer's), and the
// key. It optionally checks SB and writes SA.
uint32_t CommUtil_sm2_keyagreement_step3(const unsigned char *priv, uint64_t privLen, const unsigned char *ephPriv,
                                         uint64_t ephPrivLen, const unsigned char *peerPub, uint64_t peerPubLen,
                                         const unsigned char *peerEph, uint64_t peerEphLen, const unsigned char *ownId,
                                         uint64_t ownIdLen, const unsigned char *peerId, uint64_t peerIdLen,
                                         const unsigned char *sb, uint64_t sbLen, unsigned char *key, uint64_t klen,
                                         unsigned char *sa, uint64_t *saLen) {
    return guarded([&]() -> uint32_t {
        // klen is not checked here. With klen = 0, kdf writes nothing and succeeds.
        if (!priv || privLen != kScalarLen || !ephPriv || ephPrivLen != kScalarLen || !peerPub ||
            peerPubLen != kPointLen || !peerEph || peerEphLen != kPointLen || !ownId || ownIdLen == 0 || !peerId ||
            peerIdLen == 0 || !key)
            return COMMUTIL_ARGUMENTBAD;

        Transcript t;
        // The peer's ephemeral is B's RB, so it goes into rb.
        std::memcpy(t.rb, peerEph, kPointLen);
        Group group = newGroup(NID_sm2);
        BnCtx bn = newBnCtx();
        uint32_t rv;
        {
            // Both peer points must lie on the curve before anything else.
            Point check = newPoint(group.get());
            if ((rv = decodePoint(group.get(), peerPub, check.get(), bn.get())) != COMMUTIL_OK) return rv;
            if ((rv = decodePoint(group.get(), peerEph, check.get(), bn.get())) != COMMUTIL_OK) return rv;
        }
        // A's ephemeral public RA is not passed in, so it is recomputed from rA to fill t.ra for
        // x-bar and the hashes.
        Bn rA = bnFromBytes(ephPriv, kScalarLen, true);
        if ((rv = publicFromScalar(group.get(), rA.get(), t.ra, bn.get())) != COMMUTIL_OK) return rv;
        if ((rv = sharedPoint(group.get(), bn.get(), priv, ephPriv, t.ra, peerPub, peerEph, t.shared.data())) !=
            COMMUTIL_OK)
            return rv;
        unsigned char ownPub[kPointLen];
        Bn d = bnFromBytes(priv, kScalarLen, true);
        if ((rv = publicFromScalar(group.get(), d.get(), ownPub, bn.get())) != COMMUTIL_OK) return rv;
        // Here za uses A's own id and key and zb the peer's, the mirror of step2.
        if ((rv = sm2ComputeZ(group.get(), ownId, ownIdLen, ownPub, t.za, bn.get())) != COMMUTIL_OK) return rv;
        if ((rv = sm2ComputeZ(group.get(), peerId, peerIdLen, peerPub, t.zb, bn.get())) != COMMUTIL_OK) return rv;
        if ((rv = deriveKey(t, key, klen)) != COMMUTIL_OK) return rv;

        // A nonzero sbLen other than kSm3Len counts as a request and then fails the comparison.
        const bool checkSb = sb && sbLen;
        const bool wantSa = sa && saLen;
        if (!checkSb && !wantSa) return COMMUTIL_OK;
        unsigned char h[kSm3Len];
        if ((rv = innerHash(t, h)) != COMMUTIL_OK) return rv;
        if (checkSb) {
            unsigned char s1[kSm3Len];
            // S1 is computed with tag 0x02, the same way B computed SB.
            if ((rv = confirmation(0x02, t, h, s1)) != COMMUTIL_OK) return rv;
            // CRYPTO_memcmp compares in time independent of where the bytes differ.
            if (sbLen != kSm3Len || CRYPTO_memcmp(s1, sb, kSm3Len) != 0) {
                // A key the responder did not confirm is not left behind.
                OPENSSL_cleanse(key, static_cast<size_t>(klen));
                // On a mismatch no SA is written.
                return COMMUTIL_CRYPTO_FINAL_FAIL;
            }
        }
        // SA uses tag 0x03, so it matches B's S2 when the transcripts agree.
        if (wantSa && (rv = writeConfirmation(0x03, t, h, sa, saLen)) != COMMUTIL_OK) return rv;
        return COMMUTIL_OK;
    });
}

}  // extern "C"
