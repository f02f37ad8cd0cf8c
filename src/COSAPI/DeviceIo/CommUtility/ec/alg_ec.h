// Elliptic-curve toolkit of the utilities: ECDSA on secp256k1, P-256 and the
// SM2 curve, point helpers, Ed25519, and the SM2 signature, encryption and key
// agreement. Everything crosses this interface as raw fixed-width bytes:
//   private key   32-byte big-endian scalar (Ed25519: the 32-byte RFC 8032 key)
//   point / key   64 bytes, x then y, 32-byte big-endian each (no 0x04 prefix)
//   compressed    33 bytes, 0x02 (even y) or 0x03 (odd y), then x
//   signature     64 bytes, r then s (Ed25519: the RFC 8032 signature)
//   SM2 cipher    C1 (x1 || y1, 64) then C3 (SM3, 32) then C2 (message length)
//
// Output buffers come with a pointer to their capacity ("size rule"): a null
// output stores the needed length and returns COMMUTIL_OK; a capacity below
// the needed length stores the needed length and returns
// COMMUTIL_BUFFER_TOO_SMALL; otherwise the result is written and its length
// stored. Every call builds and frees its own library objects, so the
// functions may be called from any thread at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Curve ids of the CommUtil_ec_*_ex functions. */
#define COMMUTIL_EC_CURVE_SECP256K1 0
#define COMMUTIL_EC_CURVE_P256 1
#define COMMUTIL_EC_CURVE_ED25519 2
#define COMMUTIL_EC_CURVE_SM2 3

/* The identity an SM2 signature uses when the caller gives none. */
#define COMMUTIL_SM2_DEFAULT_ID "1234567812345678"
#define COMMUTIL_SM2_DEFAULT_ID_LEN 16
/* Identities of this many bytes or more are refused (ENTL is 16 bits). */
#define COMMUTIL_SM2_MAX_ID_LEN 8191
/* Longest shared key the key agreement derives. */
#define COMMUTIL_SM2_MAX_KLEN 0x40000000ull

#ifdef __cplusplus
extern "C" {
#endif

/* ---- curve-id dispatch ----------------------------------------------------
 * Curve id 0 secp256k1, 1 P-256, 2 Ed25519, 3 the SM2 curve; any other id is
 * COMMUTIL_ARGUMENTBAD. Ed25519 answers COMMUTIL_NOT_SUPPORTED to the point
 * helpers and the order, COMMUTIL_UNKNOWN to recovery. */

/* Public key of a private key: 64 bytes (Ed25519: 32 bytes, capacity 64). */
uint32_t CommUtil_ec_private2public_ex(uint8_t curveId, const unsigned char *priv, size_t privLen, unsigned char *pub,
                                       size_t *pubLen);
/* 64-byte point to its 33-byte compressed form. */
uint32_t CommUtil_ec_point2compress_ex(uint8_t curveId, const unsigned char *point, size_t pointLen, unsigned char *out,
                                       size_t *outLen);
/* 33-byte compressed point to its 64-byte form. */
uint32_t CommUtil_ec_compress2point_ex(uint8_t curveId, const unsigned char *comp, size_t compLen, unsigned char *out,
                                       size_t *outLen);
/* p1 + p2; a sum at infinity succeeds with an output length of 0. */
uint32_t CommUtil_ec_point_add_ex(uint8_t curveId, const unsigned char *p1, size_t p1Len, const unsigned char *p2,
                                  size_t p2Len, unsigned char *out, size_t *outLen);
/* 1 at infinity, 0 for a point on the curve, else an error code. */
uint32_t CommUtil_ec_point_is_infinity_ex(uint8_t curveId, const unsigned char *point, size_t pointLen);
/* Group order n, 32 bytes big-endian. */
uint32_t CommUtil_ec_get_order_ex(uint8_t curveId, unsigned char *out, size_t *outLen);
/* ECDSA over a ready digest (low-S, canonical r and s), or Ed25519 over a
 * message (the public key is then not used). The public key is optional. */
uint32_t CommUtil_ec_signature_ex(uint8_t curveId, const unsigned char *priv, size_t privLen, const unsigned char *pub,
                                  size_t pubLen, const unsigned char *digest, size_t digestLen, unsigned char *sig,
                                  size_t *sigLen);
/* COMMUTIL_OK when the signature verifies, COMMUTIL_CRYPTO_FAIL when not. */
uint32_t CommUtil_ec_verify_signature_ex(uint8_t curveId, const unsigned char *pub, size_t pubLen,
                                         const unsigned char *digest, size_t digestLen, const unsigned char *sig,
                                         size_t sigLen);
/* Signer's public key from an ECDSA signature and its recovery id (0 or 1). */
uint32_t CommUtil_ec_recover_public_ex(uint8_t curveId, uint8_t recid, const unsigned char *digest, size_t digestLen,
                                       const unsigned char *sig, size_t sigLen, unsigned char *pub, size_t *pubLen);

/* ---- inner functions: the first argument is the library's curve NID -------- */
uint32_t CommUtil_Inner_ec_private2public(int curve, const unsigned char *priv, size_t privLen, unsigned char *pub,
                                          size_t *pubLen);
uint32_t CommUtil_Inner_ec_point2compress(int curve, const unsigned char *point, size_t pointLen, unsigned char *out,
                                          size_t *outLen);
uint32_t CommUtil_Inner_ec_compress2point(int curve, const unsigned char *comp, size_t compLen, unsigned char *out,
                                          size_t *outLen);
uint32_t CommUtil_Inner_ec_point_add(int curve, const unsigned char *p1, size_t p1Len, const unsigned char *p2,
                                     size_t p2Len, unsigned char *out, size_t *outLen);
uint32_t CommUtil_Inner_ec_point_is_infinity(int curve, const unsigned char *point, size_t pointLen);
/* 1 when r and s both read as minimal positive DER integers, else 0. */
uint32_t CommUtil_Inner_ec_is_canonical(const unsigned char *sig, size_t sigLen);
uint32_t CommUtil_Inner_ec_signature(int curve, const unsigned char *priv, size_t privLen, const unsigned char *pub,
                                     size_t pubLen, const unsigned char *digest, size_t digestLen, unsigned char *sig,
                                     size_t *sigLen);
uint32_t CommUtil_Inner_ec_verify_signature(int curve, const unsigned char *pub, size_t pubLen,
                                            const unsigned char *digest, size_t digestLen, const unsigned char *sig,
                                            size_t sigLen);
uint32_t CommUtil_Inner_ec_get_order(int curve, unsigned char *out, size_t *outLen);
uint32_t CommUtil_Inner_ec_recover_public(int curve, uint8_t recid, const unsigned char *digest, size_t digestLen,
                                          const unsigned char *sig, size_t sigLen, unsigned char *pub, size_t *pubLen);
uint32_t CommUtil_Inner_ed_private2public(int curve, const unsigned char *priv, size_t privLen, unsigned char *pub,
                                          size_t *pubLen);
uint32_t CommUtil_Inner_ed_signature(int curve, const unsigned char *priv, size_t privLen, const unsigned char *pub,
                                     size_t pubLen, const unsigned char *msg, size_t msgLen, unsigned char *sig,
                                     size_t *sigLen);
/* Verifies 32-byte messages only; the curve argument is ignored (Ed25519). */
uint32_t CommUtil_Inner_ed_verify_signature(int curve, const unsigned char *pub, size_t pubLen,
                                            const unsigned char *msg, size_t msgLen, const unsigned char *sig,
                                            size_t sigLen);

/* ---- SM2 (GM/T 0003 with SM3) ----------------------------------------------
 * An optional identity (null or length 0) is "1234567812345678". */

/* New key pair. All four pointers required; the public key is written first. */
uint32_t CommUtil_sm2_genkey(unsigned char *pub, uint64_t *pubLen, unsigned char *priv, uint64_t *privLen);
/* Signature of the message under the identity; size rule, 64. */
uint32_t CommUtil_sm2_signature(const unsigned char *priv, uint64_t privLen, const unsigned char *id, uint64_t idLen,
                                const unsigned char *msg, uint64_t msgLen, unsigned char *sig, uint64_t *sigLen);
/* COMMUTIL_OK when valid, COMMUTIL_CRYPTO_FINAL_FAIL when not. r and s are the
 * two halves of the signature. */
uint32_t CommUtil_sm2_verify_signature(const unsigned char *pub, uint64_t pubLen, const unsigned char *id,
                                       uint64_t idLen, const unsigned char *msg, uint64_t msgLen,
                                       const unsigned char *sig, uint64_t sigLen);
/* Signature of a ready 32-byte digest e; size rule, 64. */
uint32_t CommUtil_sm2_signature_core(const unsigned char *priv, uint64_t privLen, const unsigned char *digest,
                                     uint64_t digestLen, unsigned char *sig, uint64_t *sigLen);
/* COMMUTIL_OK when valid, COMMUTIL_CRYPTO_FAIL when not. */
uint32_t CommUtil_sm2_verify_signature_core(const unsigned char *pub, uint64_t pubLen, const unsigned char *digest,
                                            uint64_t digestLen, const unsigned char *sig, uint64_t sigLen);
/* C1 || C3 || C2; size rule, message length + 96. */
uint32_t CommUtil_sm2_encrypt(const unsigned char *pub, uint64_t pubLen, const unsigned char *msg, uint64_t msgLen,
                              unsigned char *out, uint64_t *outLen);
/* Message of a C1 || C3 || C2 ciphertext; size rule, ctLen - 96. */
uint32_t CommUtil_sm2_decrypt(const unsigned char *priv, uint64_t privLen, const unsigned char *ct, uint64_t ctLen,
                              unsigned char *out, uint64_t *outLen);
/* e = SM3(Z || M), 32 bytes; the identity is required here. */
uint32_t CommUtil_sm2_calc_msg_hash(const unsigned char *pub, uint64_t pubLen, const unsigned char *id, uint64_t idLen,
                                    const unsigned char *msg, uint64_t msgLen, unsigned char *out, uint64_t *outLen);

/* Key agreement, initiator A and responder B.
 * Step 1 (A): ephemeral pair (rA, RA); RA goes to B. */
uint32_t CommUtil_sm2_keyagreement_step1(unsigned char *priv, uint64_t *privLen, unsigned char *pub, uint64_t *pubLen);
/* Step 2 (B): its ephemeral pair (rB, RB), the shared key and, on request, SB
 * (for A) and S2 (kept to compare with A's SA). */
uint32_t CommUtil_sm2_keyagreement_step2(const unsigned char *peerPub, uint64_t peerPubLen,
                                         const unsigned char *peerEph, uint64_t peerEphLen, const unsigned char *priv,
                                         uint64_t privLen, const unsigned char *peerId, uint64_t peerIdLen,
                                         const unsigned char *ownId, uint64_t ownIdLen, unsigned char *ephPriv,
                                         uint64_t *ephPrivLen, unsigned char *ephPub, uint64_t *ephPubLen,
                                         unsigned char *key, uint64_t klen, unsigned char *sb, uint64_t *sbLen,
                                         unsigned char *s2, uint64_t *s2Len);
/* Step 3 (A): the shared key, the check of B's SB when given (a mismatch is
 * COMMUTIL_CRYPTO_FINAL_FAIL) and, on request, SA for B. */
uint32_t CommUtil_sm2_keyagreement_step3(const unsigned char *priv, uint64_t privLen, const unsigned char *ephPriv,
                                         uint64_t ephPrivLen, const unsigned char *peerPub, uint64_t peerPubLen,
                                         const unsigned char *peerEph, uint64_t peerEphLen, const unsigned char *ownId,
                                         uint64_t ownIdLen, const unsigned char *peerId, uint64_t peerIdLen,
                                         const unsigned char *sb, uint64_t sbLen, unsigned char *key, uint64_t klen,
                                         unsigned char *sa, uint64_t *saLen);

#ifdef __cplusplus
}
#endif
