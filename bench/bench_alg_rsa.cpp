// RSA-2048 signature verification and signing of the utility layer (key
// rebuilt from raw bytes on every call) against raw EVP with the key and the
// operation context built once.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_rsa.h"
#include "bench/RatioReporter.h"

namespace {

// One RSA-2048 key shared by all four benchmarks. The raw side uses the EVP key; ours uses its
// modulus and private exponent as 256-byte big-endian arrays.
struct Fixture {
    EVP_PKEY *key = nullptr;
    std::vector<unsigned char> n, d, msg, sig;

    Fixture() : msg(64, 0x5A) {
        // 2048 bits gives a 256-byte modulus. BN_bn2binpad pads d to the same width, with leading
        // zeros where needed.
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
        BIGNUM *bn = nullptr, *bd = nullptr;
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &bn);
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &bd);
        n.resize(256);
        d.resize(256);
        BN_bn2binpad(bn, n.data(), 256);
        BN_bn2binpad(bd, d.data(), 256);
        BN_free(bn);
        // The private exponent's bignum is wiped as it is freed.
        BN_clear_free(bd);
        sig.resize(256);
        uint64_t len = sig.size();
        // The signature that both verify benchmarks check is made once, here, by our own signing
        // of the 64-byte message.
        CommUtil_rsa_private_sig(n.data(), 256, d.data(), 256, msg.data(), msg.size(), sig.data(), &len);
    }
    ~Fixture() { EVP_PKEY_free(key); }
};

// A function-local static builds the fixture, key generation included, on first use. That happens
// before any timing loop starts, and the key is freed at exit.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void verifyOurs(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        if (CommUtil_rsa_public_verify(f.n.data(), 256, f.msg.data(), f.msg.size(), f.sig.data(), 256) != 0)
            state.SkipWithError("failed");
    }
}

void verifyRaw(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.key, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    for (auto _ : state) {
        // The digest is computed inside the loop, so the raw side pays for hashing the message
        // just as ours does. With SHA-256 set as the signature digest, EVP_PKEY_verify checks the
        // PKCS#1 v1.5 encoding of that digest.
        unsigned char digest[32];
        unsigned int dl = 0;
        if (EVP_Digest(f.msg.data(), f.msg.size(), digest, &dl, sha256, nullptr) != 1 ||
            EVP_PKEY_verify(ctx, f.sig.data(), f.sig.size(), digest, dl) != 1)
            state.SkipWithError("failed");
    }
    EVP_MD_free(sha256);
    EVP_PKEY_CTX_free(ctx);
}

void signOurs(benchmark::State &state) {
    Fixture &f = fixture();
    unsigned char sig[256];
    for (auto _ : state) {
        // Restored to the buffer size on every call.
        uint64_t len = sizeof sig;
        if (CommUtil_rsa_private_sig(f.n.data(), 256, f.d.data(), 256, f.msg.data(), f.msg.size(), sig, &len) != 0)
            state.SkipWithError("failed");
    }
}

// The raw side signs with the full CRT key that generation gave, which is
// what a caller holding a complete key would do.
void signRaw(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.key, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    unsigned char sig[256];
    for (auto _ : state) {
        unsigned char digest[32];
        unsigned int dl = 0;
        // len is reset on each iteration because EVP_PKEY_sign reads it as the buffer's capacity
        // and writes the signature's length back.
        size_t len = sizeof sig;
        if (EVP_Digest(f.msg.data(), f.msg.size(), digest, &dl, sha256, nullptr) != 1 ||
            EVP_PKEY_sign(ctx, sig, &len, digest, dl) != 1)
            state.SkipWithError("failed");
    }
    EVP_MD_free(sha256);
    EVP_PKEY_CTX_free(ctx);
}

}  // namespace

BENCHMARK(verifyOurs)->Name("CommUtil_rsa_public_verify_2048/ours");
BENCHMARK(verifyRaw)->Name("CommUtil_rsa_public_verify_2048/raw");
BENCHMARK(signOurs)->Name("CommUtil_rsa_private_sig_2048/ours");
BENCHMARK(signRaw)->Name("CommUtil_rsa_private_sig_2048/raw");

BV_BENCHMARK_MAIN()
