// The block ciphers and the DES MAC of the utility layer against raw EVP doing
// the same work: the cipher fetched once (single DES from a library context
// with the legacy provider, loaded once), one context kept across iterations,
// and per iteration the init with key and IV, the update and the final step.
// AES, SM4, Triple-DES and DES in ECB and CBC without padding, and the DES
// MAC, each on 32 bytes and on 4 KiB.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "bench/RatioReporter.h"

namespace {

const unsigned char kKey[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba,
                                0x98, 0x76, 0x54, 0x32, 0x10, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                                0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
const unsigned char kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                               0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// The raw side's single DES: the legacy provider in a library context of the
// benchmark's own, loaded once.
OSSL_LIB_CTX *legacyContext() {
    static OSSL_LIB_CTX *ctx = [] {
        OSSL_LIB_CTX *c = OSSL_LIB_CTX_new();
        if (c && !OSSL_PROVIDER_load(c, "legacy")) return static_cast<OSSL_LIB_CTX *>(nullptr);
        return c;
    }();
    return ctx;
}

EVP_CIPHER *fetchRaw(const char *name, bool legacy) {
    return EVP_CIPHER_fetch(legacy ? legacyContext() : nullptr, name, nullptr);
}

// Ours: one call of the wrapper, encrypting without padding.
using EcbCall = uint32_t (*)(const unsigned char *, const unsigned char *, uint64_t, unsigned char *, uint64_t *,
                             int32_t, int32_t);
using CbcCall = uint32_t (*)(const unsigned char *, const unsigned char *, const unsigned char *, uint64_t,
                             unsigned char *, uint64_t *, int32_t, int32_t);

struct CipherCase {
    const char *name;  // the benchmark's name
    const char *evp;   // the raw side's cipher
    bool legacy;
    EcbCall ecb;  // one of the two is set
    CbcCall cbc;
};

const CipherCase kCiphers[] = {
    {"CommUtil_aes256_ecb", "AES-256-ECB", false, CommUtil_aes256_ecb, nullptr},
    {"CommUtil_aes256_cbc", "AES-256-CBC", false, nullptr, CommUtil_aes256_cbc},
    {"CommUtil_aes128_ecb", "AES-128-ECB", false, CommUtil_aes128_ecb, nullptr},
    {"CommUtil_aes128_cbc", "AES-128-CBC", false, nullptr, CommUtil_aes128_cbc},
    {"CommUtil_sm4_ecb", "SM4-ECB", false, CommUtil_sm4_ecb, nullptr},
    {"CommUtil_sm4_cbc", "SM4-CBC", false, nullptr, CommUtil_sm4_cbc},
    {"CommUtil_3des_ede3_ecb", "DES-EDE3-ECB", false, CommUtil_3des_ede3_ecb, nullptr},
    {"CommUtil_3des_ede3_cbc", "DES-EDE3-CBC", false, nullptr, CommUtil_3des_ede3_cbc},
    {"CommUtil_des_ecb", "DES-ECB", true, CommUtil_des_ecb, nullptr},
    {"CommUtil_des_cbc", "DES-CBC", true, nullptr, CommUtil_des_cbc},
};

void cipherOurs(benchmark::State &state, const CipherCase &c, size_t n) {
    std::vector<unsigned char> in(n, 0x5A), out(n + 16);
    for (auto _ : state) {
        uint64_t outLen = 0;
        const uint32_t rv = c.ecb ? c.ecb(kKey, in.data(), n, out.data(), &outLen, 0, 1)
                                  : c.cbc(kKey, kIv, in.data(), n, out.data(), &outLen, 0, 1);
        if (rv != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void cipherRaw(benchmark::State &state, const CipherCase &c, size_t n) {
    std::vector<unsigned char> in(n, 0x5A), out(n + 16);
    EVP_CIPHER *cipher = fetchRaw(c.evp, c.legacy);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!cipher || !ctx) state.SkipWithError("no cipher");
    for (auto _ : state) {
        int n1 = 0, n2 = 0;
        if (EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, c.ecb ? nullptr : kIv) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
            EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(n)) != 1 ||
            EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) != 1) {
            state.SkipWithError("failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The DES MAC: DES-CBC under K1 over the data, then the last block decrypted
// under K2 and encrypted under K3.
void macOurs(benchmark::State &state, size_t n) {
    std::vector<unsigned char> in(n, 0x5A);
    unsigned char mac[8];
    for (auto _ : state) {
        uint64_t len = 0;
        if (CommUtil_2des_mac8(kKey, kIv, in.data(), n, mac, &len) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(mac);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void macRaw(benchmark::State &state, size_t n) {
    std::vector<unsigned char> in(n, 0x5A), out(n);
    EVP_CIPHER *cbc = fetchRaw("DES-CBC", true);
    EVP_CIPHER *ecb = fetchRaw("DES-ECB", true);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!cbc || !ecb || !ctx) state.SkipWithError("no cipher");
    unsigned char block[8], mac[8];
    for (auto _ : state) {
        int n1 = 0, n2 = 0;
        bool ok = EVP_EncryptInit_ex(ctx, cbc, nullptr, kKey, kIv) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(n)) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
        ok = ok && EVP_DecryptInit_ex(ctx, ecb, nullptr, kKey + 8, nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
             EVP_DecryptUpdate(ctx, block, &n1, out.data() + n - 8, 8) == 1 &&
             EVP_DecryptFinal_ex(ctx, block + n1, &n2) == 1;
        ok = ok && EVP_EncryptInit_ex(ctx, ecb, nullptr, kKey + 16, nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, mac, &n1, block, 8) == 1 &&
             EVP_EncryptFinal_ex(ctx, mac + n1, &n2) == 1;
        if (!ok) {
            state.SkipWithError("failed");
            break;
        }
        benchmark::DoNotOptimize(mac);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(ecb);
    EVP_CIPHER_free(cbc);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

bool registerAll() {
    for (size_t n : {size_t(32), size_t(4096)}) {
        const std::string size = "_" + std::to_string(n);
        for (const CipherCase &c : kCiphers) {
            benchmark::RegisterBenchmark((c.name + size + "/ours").c_str(),
                                         [&c, n](benchmark::State &s) { cipherOurs(s, c, n); });
            benchmark::RegisterBenchmark((c.name + size + "/raw").c_str(),
                                         [&c, n](benchmark::State &s) { cipherRaw(s, c, n); });
        }
        benchmark::RegisterBenchmark(("CommUtil_2des_mac8" + size + "/ours").c_str(),
                                     [n](benchmark::State &s) { macOurs(s, n); });
        benchmark::RegisterBenchmark(("CommUtil_2des_mac8" + size + "/raw").c_str(),
                                     [n](benchmark::State &s) { macRaw(s, n); });
    }
    return true;
}

[[maybe_unused]] const bool kRegistered = registerAll();

}  // namespace

BV_BENCHMARK_MAIN()
