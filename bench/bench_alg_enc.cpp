// CommUtil_sm4_cbc against raw EVP with a cipher fetched once and a context
// kept across iterations, on a short channel frame and on 4 KiB.
#include <openssl/evp.h>

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "bench/RatioReporter.h"

namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                               0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

template <size_t n>
void sm4CbcOurs(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A), out(n + 16);
    for (auto _ : state) {
        uint64_t outLen = 0;
        if (CommUtil_sm4_cbc(kKey, kIv, in.data(), n, out.data(), &outLen, 1, 1) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <size_t n>
void sm4CbcRaw(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A), out(n + 16);
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n1 = 0, n2 = 0;
        if (EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv) != 1 ||
            EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(n)) != 1 ||
            EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) != 1)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK(sm4CbcOurs<32>)->Name("CommUtil_sm4_cbc_32/ours");
BENCHMARK(sm4CbcRaw<32>)->Name("CommUtil_sm4_cbc_32/raw");
BENCHMARK(sm4CbcOurs<4096>)->Name("CommUtil_sm4_cbc_4096/ours");
BENCHMARK(sm4CbcRaw<4096>)->Name("CommUtil_sm4_cbc_4096/raw");

BV_BENCHMARK_MAIN()
