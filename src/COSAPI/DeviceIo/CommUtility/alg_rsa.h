// RSA over raw big-endian key material: PKCS#1 v1.5 SHA-256 signatures, and
// public-key encryption / private-key decryption, raw or PKCS#1 v1.5 padded,
// block by block over inputs longer than one block.
//
// The modulus length must be a non-zero multiple of 128 bytes; the public
// exponent is always 65537; the private exponent has the modulus's length and
// the private operations use modulus, public and private exponent only.
// The key size k below is the modulus length without leading zero bytes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Padding codes of the encryption pair. */
#define COMMUTIL_RSA_PKCS1_PADDING 1
#define COMMUTIL_RSA_NO_PADDING 3

/* Largest modulus the signing function takes (4096 bits). */
#define COMMUTIL_RSA_MAX_MODULUS_BYTES 512

/* SHA-256 of the message, signed with PKCS#1 v1.5. The signature is k bytes; a capacity in *sigLen
 * below that gives COMMUTIL_BUFFER_TOO_SMALL with *sigLen unchanged. A modulus above 512 bytes is
 * refused with COMMUTIL_ARGUMENTBAD. */
uint32_t CommUtil_rsa_private_sig(const unsigned char *modulus, uint64_t modulusLen, const unsigned char *privExp,
                                  uint64_t privExpLen, const unsigned char *msg, uint64_t msgLen, unsigned char *sig,
                                  uint64_t *sigLen);

/* COMMUTIL_OK when sig is a valid PKCS#1 v1.5 SHA-256 signature of msg, else COMMUTIL_CRYPTO_FAIL. */
uint32_t CommUtil_rsa_public_verify(const unsigned char *modulus, uint64_t modulusLen, const unsigned char *msg,
                                    uint64_t msgLen, const unsigned char *sig, uint64_t sigLen);

/* Public-key encryption in blocks: raw (input a multiple of k bytes, each block below the modulus) or
 * PKCS#1 v1.5 (blocks of k - 11 bytes, the last one shorter). The output is ceil(inLen / block) * k
 * bytes; a null out asks for it, a short one gives COMMUTIL_BUFFER_TOO_SMALL; *outLen receives it. */
uint32_t CommUtil_rsa_public_encrypt(const unsigned char *modulus, uint64_t modulusLen, const unsigned char *in,
                                     uint64_t inLen, unsigned char *out, uint64_t *outLen);
uint32_t CommUtil_rsa_public_encrypt_padding(const unsigned char *modulus, uint64_t modulusLen,
                                             const unsigned char *in, uint64_t inLen, unsigned char *out,
                                             uint64_t *outLen);

/* Private-key decryption of k-byte blocks, raw or PKCS#1 v1.5; the plaintexts are concatenated.
 * A null out asks for the length (after decrypting); a short one gives COMMUTIL_BUFFER_TOO_SMALL;
 * *outLen receives the length in both cases. */
uint32_t CommUtil_rsa_private_decrypt(const unsigned char *modulus, uint64_t modulusLen,
                                      const unsigned char *privExp, uint64_t privExpLen, const unsigned char *in,
                                      uint64_t inLen, unsigned char *out, uint64_t *outLen);
uint32_t CommUtil_rsa_private_decrypt_padding(const unsigned char *modulus, uint64_t modulusLen,
                                              const unsigned char *privExp, uint64_t privExpLen,
                                              const unsigned char *in, uint64_t inLen, unsigned char *out,
                                              uint64_t *outLen);

/* The two operations behind the four above, with the padding code first (1 or 3; other codes give
 * COMMUTIL_NOT_SUPPORTED). */
uint32_t CommUtil_Inner_rsa_public_encrypt(int padding, const unsigned char *modulus, uint64_t modulusLen,
                                           const unsigned char *in, uint64_t inLen, unsigned char *out,
                                           uint64_t *outLen);
uint32_t CommUtil_Inner_rsa_private_decrypt(int padding, const unsigned char *modulus, uint64_t modulusLen,
                                            const unsigned char *privExp, uint64_t privExpLen,
                                            const unsigned char *in, uint64_t inLen, unsigned char *out,
                                            uint64_t *outLen);

#ifdef __cplusplus
}
#endif
