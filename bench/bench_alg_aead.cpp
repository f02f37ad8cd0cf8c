// Authenticated encryption of the utility layer against raw EVP in the same
// run: AES-128-GCM against EVP with the cipher fetched once and the context
// kept; SM4-GCM (our GHASH over libcrypto's SM4) against plain SM4-CTR
// through EVP, which shows what the authentication adds.
#include <openssl/evp.h>

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "bench/RatioReporter.h"

namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
// Sixteen bytes, of which the first twelve are listed and the last four are zero by aggregate
// initialization. Both GCM sides use only the first 12: ours through the explicit length, EVP
// through GCM's default IV length. SM4-CTR takes all 16 as its counter block.
const unsigned char kIv[16] = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0xab, 0xcd};
// Twenty bytes of additional data: four are listed and sixteen are zero. All 20 are authenticated
// on both sides through sizeof.
const unsigned char kAad[20] = {0xfe, 0xed, 0xfa, 0xce};

template <size_t n>
void aesGcmOurs(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A), out(n);
    unsigned char tag[16];
    for (auto _ : state) {
        uint64_t outLen = 0, tagLen = 0;
        // outLen and tagLen start at zero on each iteration and are passed by pointer; the 12 is
        // the IV length.
        if (CommUtil_aes128_gcm_encrypt(kKey, kIv, 12, in.data(), n, kAad, sizeof kAad, out.data(), &outLen, tag,
                                        &tagLen) != 0)
            state.SkipWithError("failed");
        // Keeping the tag observable stops the whole call from being treated as dead work.
        benchmark::DoNotOptimize(tag);
    }
    // Throughput counts plaintext bytes, n per iteration; for example, 4096 bytes times the
    // iteration count.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <size_t n>
void aesGcmRaw(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A), out(n);
    unsigned char tag[16];
    // The cipher and the context are made once, outside the timing loop. Each iteration only
    // re-inits the kept context with the key and the IV.
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int len = 0;
        // The AAD goes in first, through an update with a null output buffer, as GCM requires
        // before the plaintext. The final step writes no bytes for GCM, and the tag can only be
        // read after it.
        if (EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv) != 1 ||
            EVP_EncryptUpdate(ctx, nullptr, &len, kAad, sizeof kAad) != 1 ||
            EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n)) != 1 ||
            EVP_EncryptFinal_ex(ctx, out.data() + len, &len) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) != 1)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(tag);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <size_t n>
void sm4GcmOurs(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A), out(n);
    unsigned char tag[16];
    for (auto _ : state) {
        uint64_t outLen = 0, tagLen = 0;
        if (CommUtil_sm4_gcm_encrypt(kKey, kIv, 12, in.data(), n, kAad, sizeof kAad, out.data(), &outLen, tag,
                                     &tagLen) != 0)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <size_t n>
void sm4CtrRaw(benchmark::State &state) {
    std::vector<unsigned char> in(n, 0x5A), out(n);
    // SM4-CTR has no tag, so this side costs only the encryption that our SM4-GCM also performs.
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int len = 0;
        if (EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv) != 1 ||
            EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n)) != 1 ||
            EVP_EncryptFinal_ex(ctx, out.data() + len, &len) != 1)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

}  // namespace

// The names of each pair match up to the slash and differ only in ours or raw, at 64 and at 4096
// bytes.
BENCHMARK(aesGcmOurs<64>)->Name("CommUtil_aes128_gcm_64/ours");
BENCHMARK(aesGcmRaw<64>)->Name("CommUtil_aes128_gcm_64/raw");
BENCHMARK(aesGcmOurs<4096>)->Name("CommUtil_aes128_gcm_4096/ours");
BENCHMARK(aesGcmRaw<4096>)->Name("CommUtil_aes128_gcm_4096/raw");
BENCHMARK(sm4GcmOurs<64>)->Name("CommUtil_sm4_gcm_vs_sm4_ctr_64/ours");
BENCHMARK(sm4CtrRaw<64>)->Name("CommUtil_sm4_gcm_vs_sm4_ctr_64/raw");
BENCHMARK(sm4GcmOurs<4096>)->Name("CommUtil_sm4_gcm_vs_sm4_ctr_4096/ours");
BENCHMARK(sm4CtrRaw<4096>)->Name("CommUtil_sm4_gcm_vs_sm4_ctr_4096/raw");

BV_BENCHMARK_MAIN()
