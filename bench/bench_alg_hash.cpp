// Digests and HMAC of the utility layer against raw EVP with the algorithm
// fetched once and the context kept; our Keccak-256 sponge against
// libcrypto's SHA3-256 (the same permutation and rate).
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "bench/RatioReporter.h"

namespace {

const unsigned char kKey[32] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                                0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};

template <size_t n>
void sha256Ours(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A);
    unsigned char out[32];
    for (auto _ : state) {
        uint64_t len = sizeof out;
        if (CommUtil_sha256(in.data(), n, out, &len) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <size_t n>
void sha256Raw(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A);
    unsigned char out[32];
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned int len = 0;
        if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, in.data(), n) != 1 ||
            EVP_DigestFinal_ex(ctx, out, &len) != 1)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <size_t n>
void hmacOurs(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A);
    unsigned char out[32];
    for (auto _ : state) {
        uint64_t len = sizeof out;
        if (CommUtil_hmac_sha256(kKey, sizeof kKey, in.data(), n, out, &len) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <size_t n>
void hmacRaw(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A);
    unsigned char out[32];
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>("SHA256"), 0),
                           OSSL_PARAM_construct_end()};
    for (auto _ : state) {
        size_t len = 0;
        if (EVP_MAC_init(ctx, kKey, sizeof kKey, params) != 1 || EVP_MAC_update(ctx, in.data(), n) != 1 ||
            EVP_MAC_final(ctx, out, &len, sizeof out) != 1)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <size_t n>
void keccakOurs(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A);
    unsigned char out[32];
    for (auto _ : state) {
        uint64_t len = sizeof out;
        if (CommUtil_sha3(in.data(), n, out, &len) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <size_t n>
void keccakRaw(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A);
    unsigned char out[32];
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned int len = 0;
        if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, in.data(), n) != 1 ||
            EVP_DigestFinal_ex(ctx, out, &len) != 1)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK(sha256Ours<32>)->Name("CommUtil_sha256_32/ours");
BENCHMARK(sha256Raw<32>)->Name("CommUtil_sha256_32/raw");
BENCHMARK(sha256Ours<4096>)->Name("CommUtil_sha256_4096/ours");
BENCHMARK(sha256Raw<4096>)->Name("CommUtil_sha256_4096/raw");
BENCHMARK(hmacOurs<32>)->Name("CommUtil_hmac_sha256_32/ours");
BENCHMARK(hmacRaw<32>)->Name("CommUtil_hmac_sha256_32/raw");
BENCHMARK(hmacOurs<4096>)->Name("CommUtil_hmac_sha256_4096/ours");
BENCHMARK(hmacRaw<4096>)->Name("CommUtil_hmac_sha256_4096/raw");
BENCHMARK(keccakOurs<4096>)->Name("CommUtil_sha3_vs_sha3_256_4096/ours");
BENCHMARK(keccakRaw<4096>)->Name("CommUtil_sha3_vs_sha3_256_4096/raw");

BV_BENCHMARK_MAIN()
