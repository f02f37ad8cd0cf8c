// Digests and HMACs of the utility layer against raw EVP doing the same work:
// the algorithm fetched once, one context kept across iterations, and per
// iteration the init (with the key for HMAC), the update and the final step.
// SHA-1, SHA-256, SHA-512, SM3 and HMAC over SHA-1, SHA-256 and SHA-512, each
// on 32 bytes and on 4 KiB; and our Keccak-256 sponge against libcrypto's
// SHA3-256 (the same permutation and rate).
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "bench/RatioReporter.h"

namespace {

// A 32-byte key, of which the first 22 bytes are listed and the last 10 are zero by aggregate
// initialization. Both HMAC sides receive all 32 bytes through sizeof kKey.
const unsigned char kKey[32] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                                0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};

using DigestCall = uint32_t (*)(const unsigned char *, uint64_t, unsigned char *, uint64_t *);
using HmacCall = uint32_t (*)(const unsigned char *, int, const unsigned char *, uint64_t, unsigned char *,
                              uint64_t *);

// One benchmarked function: its name, the raw side's algorithm and the call.
template <typename Call>
struct Case {
    // Holds the benchmark's name, the algorithm name that EVP fetches for the raw side, and the
    // function called for ours. For HmacCase, evp is the digest name that HMAC is parameterised
    // with.
    const char *name;
    const char *evp;
    Call ours;
};
using DigestCase = Case<DigestCall>;
using HmacCase = Case<HmacCall>;

const DigestCase kDigests[] = {
    {"CommUtil_sha1", "SHA1", CommUtil_sha1},
    {"CommUtil_sha256", "SHA256", CommUtil_sha256},
    {"CommUtil_sha512", "SHA512", CommUtil_sha512},
    {"CommUtil_sm3", "SM3", CommUtil_sm3},
};

const HmacCase kHmacs[] = {
    {"CommUtil_hmac_sha1", "SHA1", CommUtil_hmac_sha1},
    {"CommUtil_hmac_sha256", "SHA256", CommUtil_hmac_sha256},
    {"CommUtil_hmac_sha512", "SHA512", CommUtil_hmac_sha512},
};

void digestOurs(benchmark::State &state, DigestCall call, size_t n) {
    std::vector<unsigned char> in(n, 0x5A);
    // EVP_MAX_MD_SIZE holds the largest digest here, SHA-512's 64 bytes, so one buffer serves
    // every case.
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        // len starts each call as the buffer's capacity.
        uint64_t len = sizeof out;
        if (call(in.data(), n, out, &len) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out);
    }
    // Bytes processed counts only the input, n per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void digestRaw(benchmark::State &state, const char *name, size_t n) {
    std::vector<unsigned char> in(n, 0x5A);
    unsigned char out[EVP_MAX_MD_SIZE];
    // Fetched once. EVP_DigestInit_ex in each iteration resets the kept context, so one context
    // serves every iteration.
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!md || !ctx) state.SkipWithError("no digest");
    for (auto _ : state) {
        unsigned int len = 0;
        if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, in.data(), n) != 1 ||
            EVP_DigestFinal_ex(ctx, out, &len) != 1) {
            state.SkipWithError("failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void hmacOurs(benchmark::State &state, HmacCall call, size_t n) {
    std::vector<unsigned char> in(n, 0x5A);
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        uint64_t len = sizeof out;
        if (call(kKey, sizeof kKey, in.data(), n, out, &len) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void hmacRaw(benchmark::State &state, const char *digest, size_t n) {
    std::vector<unsigned char> in(n, 0x5A);
    unsigned char out[EVP_MAX_MD_SIZE];
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    if (!ctx) state.SkipWithError("no HMAC");
    // A size of 0 makes OpenSSL take the digest name's length from its terminating NUL. The same
    // params are handed to every init, so each init sets the digest and the key again.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(digest), 0),
                           OSSL_PARAM_construct_end()};
    for (auto _ : state) {
        size_t len = 0;
        // EVP_MAC_init with the key restarts the context on each iteration. Final receives sizeof
        // out as its limit and writes the MAC's length into len.
        if (EVP_MAC_init(ctx, kKey, sizeof kKey, params) != 1 || EVP_MAC_update(ctx, in.data(), n) != 1 ||
            EVP_MAC_final(ctx, out, &len, sizeof out) != 1) {
            state.SkipWithError("failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Our sponge runs through the same digest loop as the other digests; its raw counterpart is EVP's
// SHA3-256, run through digestRaw.
void keccakOurs(benchmark::State &state, size_t n) { digestOurs(state, CommUtil_sha3, n); }
void keccakRaw(benchmark::State &state, size_t n) { digestRaw(state, "SHA3-256", n); }

bool registerAll() {
    // Each name joins the case name, the size and the side; for example, CommUtil_sha256 + _4096 +
    // /ours gives CommUtil_sha256_4096/ours.
    for (size_t n : {size_t(32), size_t(4096)}) {
        const std::string size = "_" + std::to_string(n);
        for (const DigestCase &c : kDigests) {
            // The lambdas hold c by reference to an element of a namespace-scope array, which
            // lives for the whole program, and hold n by value.
            benchmark::RegisterBenchmark((c.name + size + "/ours").c_str(),
                                         [&c, n](benchmark::State &s) { digestOurs(s, c.ours, n); });
            benchmark::RegisterBenchmark((c.name + size + "/raw").c_str(),
                                         [&c, n](benchmark::State &s) { digestRaw(s, c.evp, n); });
        }
        for (const HmacCase &c : kHmacs) {
            benchmark::RegisterBenchmark((c.name + size + "/ours").c_str(),
                                         [&c, n](benchmark::State &s) { hmacOurs(s, c.ours, n); });
            benchmark::RegisterBenchmark((c.name + size + "/raw").c_str(),
                                         [&c, n](benchmark::State &s) { hmacRaw(s, c.evp, n); });
        }
    }
    // The Keccak pair is registered once, at 4096 bytes only.
    benchmark::RegisterBenchmark("CommUtil_sha3_vs_sha3_256_4096/ours",
                                 [](benchmark::State &s) { keccakOurs(s, 4096); });
    benchmark::RegisterBenchmark("CommUtil_sha3_vs_sha3_256_4096/raw",
                                 [](benchmark::State &s) { keccakRaw(s, 4096); });
    return true;
}

// Initializing this namespace-scope constant runs registerAll before main, so every benchmark
// exists when the runner starts.
[[maybe_unused]] const bool kRegistered = registerAll();

}  // namespace

BV_BENCHMARK_MAIN()
