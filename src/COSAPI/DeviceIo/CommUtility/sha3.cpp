/*
 * Computes Keccak hashes with a sponge. An Init function zeroes the context and sets the capacity
 * from the digest size. sha3_Update packs input bytes little-endian into 64-bit lanes and XORs
 * each full lane into the state, running keccakf whenever the rate's lanes are filled.
 * Finalization pads what is left, permutes once and exposes the state bytes as the digest. The
 * partial lane lives in saved, with byteIndex counting its bytes and wordIndex naming the next
 * lane, so the same input split into any pieces gives the same digest.
 */
#include "COSAPI/DeviceIo/CommUtility/sha3.h"

#include <cstring>

namespace {

constexpr unsigned kRounds = 24;

constexpr uint64_t kRoundConstants[kRounds] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rho offsets and pi lane order, walked along the pi permutation from lane 1.
constexpr unsigned kRotation[kRounds] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                         27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr unsigned kPiLane[kRounds] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                                       15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// n must lie in 1 to 63, because shifting a 64-bit value by 64 is undefined; every rotation count
// used here does.
inline uint64_t rotl(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

inline uint64_t loadLittleEndian(const uint8_t *p) {
    uint64_t v = 0;
    // Reads p[7] first and shifts it upward, so p[0] ends up least significant whatever the host
    // byte order: the bytes 01 00 00 00 00 00 00 00 give 1.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void init(sha3_context *ctx, unsigned bits) {
    std::memset(ctx, 0, sizeof *ctx);
    // Capacity is twice the digest size, counted in lanes: 256 bits gives 8 lanes, which leaves a
    // rate of 17 lanes (136 bytes).
    ctx->capacityWords = 2 * bits / 64;
}

inline unsigned rateWords(const sha3_context *ctx) { return SHA3_KECCAK_SPONGE_WORDS - ctx->capacityWords; }

// Absorbs one full lane.
inline void absorbLane(sha3_context *ctx, uint64_t lane) {
    ctx->u.s[ctx->wordIndex] ^= lane;
    if (++ctx->wordIndex == rateWords(ctx)) {
        keccakf(ctx->u.s);
        ctx->wordIndex = 0;
    }
}

}  // namespace

extern "C" {

void keccakf(uint64_t s[SHA3_KECCAK_SPONGE_WORDS]) {
    uint64_t bc[5];
    for (unsigned round = 0; round < kRounds; ++round) {
        // theta
        for (unsigned i = 0; i < 5; ++i) bc[i] = s[i] ^ s[i + 5] ^ s[i + 10] ^ s[i + 15] ^ s[i + 20];
        for (unsigned i = 0; i < 5; ++i) {
            // Each column is XORed with the parity of its left neighbour and with the parity of
            // its right neighbour rotated by one.
            const uint64_t t = bc[(i + 4) % 5] ^ rotl(bc[(i + 1) % 5], 1);
            for (unsigned j = 0; j < 25; j += 5) s[j + i] ^= t;
        }
        // rho and pi
        uint64_t t = s[1];
        // Rho and pi in one walk: t carries the lane just displaced, which is rotated and dropped
        // into the next lane of the cycle, so no second copy of the state is needed.
        for (unsigned i = 0; i < kRounds; ++i) {
            const unsigned j = kPiLane[i];
            const uint64_t next = s[j];
            s[j] = rotl(t, kRotation[i]);
            t = next;
        }
        // chi
        for (unsigned j = 0; j < 25; j += 5) {
            for (unsigned i = 0; i < 5; ++i) bc[i] = s[j + i];
            // Chi reads the row from its copy in bc, because the row's lanes are overwritten as
            // the loop goes.
            for (unsigned i = 0; i < 5; ++i) s[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
        }
        // iota
        s[0] ^= kRoundConstants[round];
    }
}

void sha3_Init256(sha3_context *ctx) { init(ctx, 256); }
void sha3_Init384(sha3_context *ctx) { init(ctx, 384); }
void sha3_Init512(sha3_context *ctx) { init(ctx, 512); }

void sha3_Update(sha3_context *ctx, const void *bytes, size_t count) {
    // A count of 0 returns before bytes is read, so a null pointer with zero length is accepted.
    if (count == 0) return;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);

    // Complete the partial lane first.
    while (ctx->byteIndex != 0 && count > 0) {
        ctx->saved |= uint64_t(*p++) << (8 * ctx->byteIndex);
        --count;
        if (++ctx->byteIndex == 8) {
            absorbLane(ctx, ctx->saved);
            ctx->saved = 0;
            ctx->byteIndex = 0;
        }
    }
    // Whole lanes.
    for (; count >= 8; count -= 8, p += 8) absorbLane(ctx, loadLittleEndian(p));
    // Keep the tail.
    for (; count > 0; --count) ctx->saved |= uint64_t(*p++) << (8 * ctx->byteIndex++);
}

const void *sha3_Finalize(sha3_context *ctx) { return commutil::sha3FinalizeWithDomain(ctx, 0x01); }

}  // extern "C"

namespace commutil {

const void *sha3FinalizeWithDomain(sha3_context *ctx, uint8_t firstPadByte) {
    // The tail bytes and the first padding byte share a lane: with 3 bytes held, the padding byte
    // occupies bits 24 to 31.
    ctx->u.s[ctx->wordIndex] ^= ctx->saved ^ (uint64_t(firstPadByte) << (8 * ctx->byteIndex));
    // The closing padding bit is the top bit of the last rate lane, lane 16 for a 256-bit digest.
    ctx->u.s[rateWords(ctx) - 1] ^= 0x8000000000000000ULL;
    keccakf(ctx->u.s);
    // Only the indices are cleared and the state keeps its permuted value, so a new hash needs an
    // Init call first.
    ctx->saved = 0;
    ctx->byteIndex = 0;
    ctx->wordIndex = 0;
    // The digest is the state in lane order, each lane least significant byte first.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (unsigned i = 0; i < SHA3_KECCAK_SPONGE_WORDS; ++i) ctx->u.s[i] = __builtin_bswap64(ctx->u.s[i]);
#endif
    return ctx->u.sb;
}

}  // namespace commutil
