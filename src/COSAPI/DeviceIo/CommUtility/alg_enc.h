// One-shot symmetric ciphers of the utility layer: AES-256, AES-128 and SM4 in
// ECB, CBC, OFB and CFB-128, DES and three-key Triple-DES in ECB and CBC, an
// 8-byte DES MAC (ISO/IEC 9797-1 MAC algorithm 3, caller-padded), and the
// authenticated modes AES-GCM, AES-128-CCM and SM4-GCM (further below).
//
// Conventions shared by the block-cipher functions:
//  - key, iv, in and out are caller-owned byte buffers; lengths are 64-bit.
//  - pad: 0 = no padding (ECB/CBC input must then be whole blocks), any other
//    value = PKCS#7 (added on encryption, checked and removed on decryption).
//  - enc: 1 encrypts, 0 decrypts (any non-zero value encrypts).
//  - outLen receives the number of bytes written on success and keeps its
//    value on failure. It is not read as a capacity: out must hold at least
//    inLen plus one block for padded encryption, inLen otherwise, 8 for the MAC.
//  - in and out may be the same buffer.
//  - Results are CommUtil codes: COMMUTIL_ARGUMENTBAD for a null pointer or an
//    inLen of 0, COMMUTIL_CRYPTO_INIT_FAIL when the context, cipher or key is
//    refused, COMMUTIL_CRYPTO_FAIL when the update step fails and
//    COMMUTIL_CRYPTO_FINAL_FAIL when the final step fails (ragged unpadded
//    input, bad padding).
// No function keeps state between calls; all may run on any thread at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* AES-256 (32-byte key). CBC, OFB and CFB need a 16-byte IV. */
uint32_t CommUtil_aes256_ecb(const unsigned char *key, const unsigned char *in, uint64_t inLen, unsigned char *out,
                             uint64_t *outLen, int32_t pad, int32_t enc);
uint32_t CommUtil_aes256_cbc(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc);
uint32_t CommUtil_aes256_ofb(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t enc);
uint32_t CommUtil_aes256_cfb(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t enc);

/* AES-128 (16-byte key). CBC, OFB and CFB need a 16-byte IV. */
uint32_t CommUtil_aes128_ecb(const unsigned char *key, const unsigned char *in, uint64_t inLen, unsigned char *out,
                             uint64_t *outLen, int32_t pad, int32_t enc);
uint32_t CommUtil_aes128_cbc(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc);
uint32_t CommUtil_aes128_ofb(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t enc);
uint32_t CommUtil_aes128_cfb(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                             uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t enc);

/* Three-key Triple-DES EDE3 (24-byte key). The CBC IV is 8 bytes; null means eight zero bytes. */
uint32_t CommUtil_3des_ede3_ecb(const unsigned char *key, const unsigned char *in, uint64_t inLen, unsigned char *out,
                                uint64_t *outLen, int32_t pad, int32_t enc);
uint32_t CommUtil_3des_ede3_cbc(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                                uint64_t inLen, unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc);

/* Single DES (8-byte key). The CBC IV is 8 bytes; null means eight zero bytes. */
uint32_t CommUtil_des_ecb(const unsigned char *key, const unsigned char *in, uint64_t inLen, unsigned char *out,
                          uint64_t *outLen, int32_t pad, int32_t enc);
uint32_t CommUtil_des_cbc(const unsigned char *key, const unsigned char *iv, const unsigned char *in, uint64_t inLen,
                          unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc);

/* SM4 (16-byte key). CBC, OFB and CFB need a 16-byte IV. */
uint32_t CommUtil_sm4_ecb(const unsigned char *key, const unsigned char *in, uint64_t inLen, unsigned char *out,
                          uint64_t *outLen, int32_t pad, int32_t enc);
uint32_t CommUtil_sm4_cbc(const unsigned char *key, const unsigned char *iv, const unsigned char *in, uint64_t inLen,
                          unsigned char *out, uint64_t *outLen, int32_t pad, int32_t enc);
uint32_t CommUtil_sm4_ofb(const unsigned char *key, const unsigned char *iv, const unsigned char *in, uint64_t inLen,
                          unsigned char *out, uint64_t *outLen, int32_t enc);
uint32_t CommUtil_sm4_cfb(const unsigned char *key, const unsigned char *iv, const unsigned char *in, uint64_t inLen,
                          unsigned char *out, uint64_t *outLen, int32_t enc);

/* 8-byte DES MAC over whole 8-byte blocks: DES-CBC under K1 (key bytes 0-7) and the 8-byte IV,
 * then the last block DES-decrypted under K2 (bytes 8-15) and DES-encrypted under K3 (bytes 16-23).
 * With K3 = K1 this is the ANSI X9.19 retail MAC. out receives 8 bytes and outLen becomes 8. */
uint32_t CommUtil_2des_mac8(const unsigned char *key, const unsigned char *iv, const unsigned char *in,
                            uint64_t inLen, unsigned char *out, uint64_t *outLen);

/* ---- Authenticated encryption ------------------------------------------------------------------
 * Ciphertext and plaintext have the input's length (no padding); the tag is a separate buffer.
 * AAD is used when the pointer is non-null and the length not 0; a null AAD must come with length 0.
 * *outLen is set to 0 before the work and to the bytes produced on success. On any failure of a
 * decryption nothing usable is left in out and *outLen stays 0.
 *
 * GCM (NIST SP 800-38D): tags are always 16 bytes. AES-GCM takes any IV length libcrypto accepts
 * (not 0); SM4-GCM takes any IV length, 0 included. A tag that does not verify gives
 * COMMUTIL_CRYPTO_FINAL_FAIL. The capacity of out is not read: it must hold inLen bytes. */
uint32_t CommUtil_aes256_gcm_encrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, unsigned char *out, uint64_t *outLen, unsigned char *tag,
                                     uint64_t *tagLen);
uint32_t CommUtil_aes256_gcm_decrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, const unsigned char *tag, unsigned char *out,
                                     uint64_t *outLen);
uint32_t CommUtil_aes128_gcm_encrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, unsigned char *out, uint64_t *outLen, unsigned char *tag,
                                     uint64_t *tagLen);
uint32_t CommUtil_aes128_gcm_decrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, const unsigned char *tag, unsigned char *out,
                                     uint64_t *outLen);
uint32_t CommUtil_sm4_gcm_encrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                  const unsigned char *in, uint64_t inLen, const unsigned char *aad, uint64_t aadLen,
                                  unsigned char *out, uint64_t *outLen, unsigned char *tag, uint64_t *tagLen);
uint32_t CommUtil_sm4_gcm_decrypt(const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                                  const unsigned char *in, uint64_t inLen, const unsigned char *aad, uint64_t aadLen,
                                  const unsigned char *tag, unsigned char *out, uint64_t *outLen);

/* AES-128-CCM (NIST SP 800-38C): nonce of 7 to 13 bytes, tag of 4 to 16 bytes (even), and *outLen
 * carries the capacity of out on entry (at least inLen). On encryption *tagLen is the wanted tag
 * length and is left unchanged. A tag that does not verify gives COMMUTIL_CRYPTO_FAIL. */
uint32_t CommUtil_aes128_ccm_encrypt(const unsigned char *key, const unsigned char *nonce, uint64_t nonceLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, unsigned char *out, uint64_t *outLen, unsigned char *tag,
                                     uint64_t *tagLen);
uint32_t CommUtil_aes128_ccm_decrypt(const unsigned char *key, const unsigned char *nonce, uint64_t nonceLen,
                                     const unsigned char *in, uint64_t inLen, const unsigned char *aad,
                                     uint64_t aadLen, const unsigned char *tag, uint64_t tagLen, unsigned char *out,
                                     uint64_t *outLen);

#ifdef __cplusplus
}
#endif
