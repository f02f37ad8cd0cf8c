// One-shot digests, HMACs, Keccak-256, PBKDF2 and Base64 of the utility layer.
//
// Outputs go to a caller buffer whose capacity is passed in *outLen:
//  - digests and HMACs: a null out asks for the size (COMMUTIL_OK, *outLen set);
//    a capacity below the size gives COMMUTIL_BUFFER_TOO_SMALL with *outLen
//    unchanged;
//  - Base64 and PBKDF2: a short buffer gives COMMUTIL_BUFFER_TOO_SMALL with
//    *outLen set to the length needed.
// On success *outLen becomes the number of bytes written (see CommUtil_pbkdf2
// for its one exception). All functions are reentrant.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Digests: SHA-1 (20 bytes), SHA-256 (32), SHA-384 (48), SHA-512 (64), RIPEMD-160 (20), SM3 (32).
 * An empty message (dataLen 0, data may be null) is hashed normally. */
uint32_t CommUtil_sha1(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen);
uint32_t CommUtil_sha256(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen);
uint32_t CommUtil_sha384(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen);
uint32_t CommUtil_sha512(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen);
uint32_t CommUtil_ripemd160(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen);
uint32_t CommUtil_sm3(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen);

/* HMAC (RFC 2104) over SHA-1, SHA-256, SHA-384, SHA-512. The data must not be empty. */
uint32_t CommUtil_hmac_sha1(const unsigned char *key, int keyLen, const unsigned char *data, uint64_t dataLen,
                            unsigned char *out, uint64_t *outLen);
uint32_t CommUtil_hmac_sha256(const unsigned char *key, int keyLen, const unsigned char *data, uint64_t dataLen,
                              unsigned char *out, uint64_t *outLen);
uint32_t CommUtil_hmac_sha384(const unsigned char *key, int keyLen, const unsigned char *data, uint64_t dataLen,
                              unsigned char *out, uint64_t *outLen);
uint32_t CommUtil_hmac_sha512(const unsigned char *key, int keyLen, const unsigned char *data, uint64_t dataLen,
                              unsigned char *out, uint64_t *outLen);

/* Keccak-256 (the original Keccak padding, not FIPS 202 SHA3-256): 32 bytes. The data must not be empty. */
uint32_t CommUtil_sha3(const unsigned char *data, uint64_t dataLen, unsigned char *out, uint64_t *outLen);

/* A pseudo-random function of the HMAC family's shape. */
typedef uint32_t (*CommUtil_Prf)(const unsigned char *key, int keyLen, const unsigned char *data, uint64_t dataLen,
                                 unsigned char *out, uint64_t *outLen);

/* PBKDF2 (RFC 8018) with the given PRF, whose output length is prfLen. Derives ceil(bits / 8) bytes;
 * the buffer receives the first min(capacity, blocks * prfLen) bytes of T1 || T2 || ... and, on
 * success, *outLen keeps the capacity passed in. The salt may be empty. */
uint32_t CommUtil_pbkdf2(CommUtil_Prf prf, uint64_t prfLen, const unsigned char *password, uint64_t passwordLen,
                         const unsigned char *salt, uint64_t saltLen, uint32_t iterations, uint64_t bits,
                         unsigned char *out, uint64_t *outLen);

/* Base64 (RFC 4648, '=' padding) on one line. The result is the text and its NUL; *outLen counts both. */
uint32_t CommUtil_EncodeBase64(const unsigned char *in, uint64_t inLen, char *out, uint64_t *outLen);

/* Decodes Base64 text with libcrypto's decoder (line breaks and blanks are skipped). An invalid
 * character gives COMMUTIL_CRYPTO_FAIL. A complaint of the decoder's end step (a tail that is not
 * a whole group of four characters) is not an error: the bytes it had emitted are the result. */
uint32_t CommUtil_DecodeBase64(const char *in, uint64_t inLen, unsigned char *out, uint64_t *outLen);

#ifdef __cplusplus
}
#endif
