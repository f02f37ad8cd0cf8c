// GCM (NIST SP 800-38D) over any 128-bit block cipher that libcrypto offers
// in ECB mode: the engine behind SM4-GCM. Internal to the utility layer; the
// tests also run it with AES to check it against the NIST GCM vectors.
#pragma once

#include <openssl/evp.h>

#include <cstdint>

namespace commutil {

constexpr uint64_t kGcmTagSize = 16;

// Encrypts inLen bytes into out (in == out allowed) and writes the 16-byte
// tag. Any IV length, 0 included; no length limits.
uint32_t gcmEncrypt(const EVP_CIPHER *ecb, const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                    const unsigned char *in, uint64_t inLen, const unsigned char *aad, uint64_t aadLen,
                    unsigned char *out, unsigned char *tag);

// Checks the 16-byte tag (in constant time) and only then decrypts into out.
// A tag that does not verify gives COMMUTIL_CRYPTO_FINAL_FAIL and out is not
// touched.
uint32_t gcmDecrypt(const EVP_CIPHER *ecb, const unsigned char *key, const unsigned char *iv, uint64_t ivLen,
                    const unsigned char *in, uint64_t inLen, const unsigned char *aad, uint64_t aadLen,
                    const unsigned char *tag, unsigned char *out);

// Adds 1 to the last four bytes of a counter block as a big-endian number,
// wrapping within them; the first twelve bytes never change.
void gcmInc32(unsigned char block[16]);

}  // namespace commutil
