// The Keccak sponge (Keccak-f[1600]) with the padding of the original Keccak
// submission: the first padding byte is 0x01, not the 0x06 of FIPS 202 SHA-3.
// sha3_Init256 + sha3_Update + sha3_Finalize therefore give Keccak-256, the
// hash that Ethereum-style systems call "SHA3".
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHA3_KECCAK_SPONGE_WORDS 25 /* 1600 bits of state, in 64-bit lanes */

typedef struct sha3_context_ {
    uint64_t saved; /* the partial lane: up to 7 bytes not yet absorbed */
    union {
        uint64_t s[SHA3_KECCAK_SPONGE_WORDS];
        uint8_t sb[SHA3_KECCAK_SPONGE_WORDS * 8];
    } u;
    unsigned byteIndex;     /* bytes held in `saved` (0 to 7) */
    unsigned wordIndex;     /* next lane to absorb into */
    unsigned capacityWords; /* 2 * output bits / 64: 8, 12 or 16 */
} sha3_context;

/* The Keccak-f[1600] permutation over 25 lanes (24 rounds). */
void keccakf(uint64_t s[SHA3_KECCAK_SPONGE_WORDS]);

/* Start a hash of 256, 384 or 512 bits (rate 136, 104 or 72 bytes). */
void sha3_Init256(sha3_context *ctx);
void sha3_Init384(sha3_context *ctx);
void sha3_Init512(sha3_context *ctx);

/* Absorbs count bytes. */
void sha3_Update(sha3_context *ctx, const void *bytes, size_t count);

/* Pads, permutes once and returns the state bytes; the digest is their first
 * 32, 48 or 64 bytes. The pointer is into ctx. */
const void *sha3_Finalize(sha3_context *ctx);

#ifdef __cplusplus
}

namespace commutil {
// Finalize with another first padding byte (0x06 gives FIPS 202 SHA-3).
// Internal, for checking the sponge against the SHA-3 known answers.
const void *sha3FinalizeWithDomain(sha3_context *ctx, uint8_t firstPadByte);
}  // namespace commutil
#endif
