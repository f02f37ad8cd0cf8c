// The raw-byte EC, Ed25519 and SM2 calls against the same operation done with
// libcrypto directly on a key built once ("raw"): the ratio is what building
// keys from raw bytes and converting the formats costs per call.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "bench/RatioReporter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One fixed 32-byte private key serves P-256, secp256k1, Ed25519 and SM2 alike, so both sides of
// each pair work on the same key.
const Bytes kPriv = {0x39, 0x45, 0x20, 0x8F, 0x7B, 0x21, 0x44, 0xB1, 0x3F, 0x36, 0xE3, 0x8A, 0xC6, 0xD3, 0x9F, 0x95,
                     0x88, 0x93, 0x93, 0x69, 0x28, 0x60, 0xB5, 0x1A, 0x42, 0xFB, 0x81, 0xEF, 0x4D, 0xF7, 0xC5, 0xB8};
// The 32-byte digest goes to ECDSA and to the SM2 core calls, which take it as given; the message
// bytes go to Ed25519.
const Bytes kDigest(32, 0x5c);
const Bytes kMessage(32, 0xa7);
// The identity array is also passed to the key agreement with a literal length of 16.
const unsigned char kId[] = COMMUTIL_SM2_DEFAULT_ID;

// Turns any failed call into an exception carrying what, so a failure is never timed as if it had
// worked.
void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(what);
}

// Derives the public key of kPriv on the curve. The buffer starts at 64 bytes, and len, passed in
// as the room, is trimmed afterwards to what the call reports.
Bytes publicKey(uint8_t curve) {
    Bytes pub(64);
    size_t len = pub.size();
    check(CommUtil_ec_private2public_ex(curve, kPriv.data(), 32, pub.data(), &len) == COMMUTIL_OK, "public key");
    pub.resize(len);
    return pub;
}

// A library key of the type on the curve, built once for the raw side.
EVP_PKEY *libraryKey(const char *type, const char *group, const Bytes &pubXy) {
    // Caller owns the returned key and frees it with EVP_PKEY_free; the builder, parameters,
    // scalar and context are released here after the key is made.
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    BIGNUM *d = BN_bin2bn(kPriv.data(), 32, nullptr);
    // An uncompressed point: 0x04 followed by the 64-byte X and Y, 65 octets in all.
    Bytes octets{0x04};
    octets.insert(octets.end(), pubXy.begin(), pubXy.end());
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, octets.data(), octets.size());
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY *key = nullptr;
    // Importing as EVP_PKEY_KEYPAIR takes both the private scalar and the public point pushed
    // above.
    check(EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) == 1, "key");
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    // BN_clear_free wipes the private scalar before releasing it.
    BN_clear_free(d);
    OSSL_PARAM_BLD_free(bld);
    return key;
}

// ---- ECDSA P-256 -----------------------------------------------------------------

void EcdsaSign_ours(benchmark::State &state) {
    // Ours writes a 64-byte signature, while the raw side writes DER into an 80-byte buffer, which
    // holds the longest P-256 DER signature.
    Bytes sig(64);
    for (auto _ : state) {
        size_t len = sig.size();
        check(CommUtil_ec_signature_ex(COMMUTIL_EC_CURVE_P256, kPriv.data(), 32, nullptr, 0, kDigest.data(), 32,
                                       sig.data(), &len) == COMMUTIL_OK,
              "sign");
    }
}
BENCHMARK(EcdsaSign_ours)->Name("ecdsa_p256_sign/ours");

void EcdsaSign_raw(benchmark::State &state) {
    // The key, the context and sign_init all happen once outside the loop, so only EVP_PKEY_sign
    // is timed per pass.
    EVP_PKEY *key = libraryKey("EC", SN_X9_62_prime256v1, publicKey(COMMUTIL_EC_CURVE_P256));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    check(EVP_PKEY_sign_init(ctx) == 1, "init");
    unsigned char der[80];
    for (auto _ : state) {
        // EVP_PKEY_sign takes the buffer size in len and writes the DER length back, and that
        // length can vary, so len is reset each pass.
        size_t len = sizeof der;
        check(EVP_PKEY_sign(ctx, der, &len, kDigest.data(), 32) == 1, "sign");
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}
BENCHMARK(EcdsaSign_raw)->Name("ecdsa_p256_sign/raw");

void EcdsaVerify_ours(benchmark::State &state) {
    const Bytes pub = publicKey(COMMUTIL_EC_CURVE_P256);
    Bytes sig(64);
    // The signature is made once before the loop, so only verification is timed.
    size_t len = sig.size();
    check(CommUtil_ec_signature_ex(COMMUTIL_EC_CURVE_P256, kPriv.data(), 32, nullptr, 0, kDigest.data(), 32, sig.data(),
                                   &len) == COMMUTIL_OK,
          "sign");
    for (auto _ : state) {
        check(CommUtil_ec_verify_signature_ex(COMMUTIL_EC_CURVE_P256, pub.data(), 64, kDigest.data(), 32, sig.data(),
                                              64) == COMMUTIL_OK,
              "verify");
    }
}
BENCHMARK(EcdsaVerify_ours)->Name("ecdsa_p256_verify/ours");

void EcdsaVerify_raw(benchmark::State &state) {
    EVP_PKEY *key = libraryKey("EC", SN_X9_62_prime256v1, publicKey(COMMUTIL_EC_CURVE_P256));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    unsigned char der[80];
    size_t derLen = sizeof der;
    // One context signs once and is then reinitialised for verifying; derLen keeps the actual DER
    // length for every verify.
    check(EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, der, &derLen, kDigest.data(), 32) == 1, "sign");
    check(EVP_PKEY_verify_init(ctx) == 1, "init");
    for (auto _ : state) check(EVP_PKEY_verify(ctx, der, derLen, kDigest.data(), 32) == 1, "verify");
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}
BENCHMARK(EcdsaVerify_raw)->Name("ecdsa_p256_verify/raw");

// ---- public key from private key (secp256k1) ------------------------------------------

void PrivateToPublic_ours(benchmark::State &state) {
    unsigned char pub[64];
    for (auto _ : state) {
        size_t len = sizeof pub;
        check(CommUtil_ec_private2public_ex(COMMUTIL_EC_CURVE_SECP256K1, kPriv.data(), 32, pub, &len) == COMMUTIL_OK,
              "public");
    }
}
BENCHMARK(PrivateToPublic_ours)->Name("secp256k1_private2public/ours");

void PrivateToPublic_raw(benchmark::State &state) {
    // Group, scratch context, scalar and result point are allocated once; each pass times the
    // scalar multiplication and its encoding.
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_secp256k1);
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *d = BN_bin2bn(kPriv.data(), 32, nullptr);
    EC_POINT *point = EC_POINT_new(group);
    unsigned char pub[65];
    for (auto _ : state) {
        // Uncompressed encoding is 65 bytes, one more than the 64 ours writes, and the returned
        // length must equal exactly that.
        check(EC_POINT_mul(group, point, d, nullptr, nullptr, ctx) == 1 &&
                  EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, ctx) == sizeof pub,
              "public");
    }
    EC_POINT_free(point);
    BN_free(d);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
}
BENCHMARK(PrivateToPublic_raw)->Name("secp256k1_private2public/raw");

// ---- Ed25519 -------------------------------------------------------------------------

void Ed25519Sign_ours(benchmark::State &state) {
    unsigned char sig[64];
    for (auto _ : state) {
        size_t len = sizeof sig;
        check(CommUtil_ec_signature_ex(COMMUTIL_EC_CURVE_ED25519, kPriv.data(), 32, nullptr, 0, kMessage.data(), 32,
                                       sig, &len) == COMMUTIL_OK,
              "sign");
    }
}
BENCHMARK(Ed25519Sign_ours)->Name("ed25519_sign/ours");

void Ed25519Sign_raw(benchmark::State &state) {
    // The Ed25519 key is built once from the same 32 bytes as kPriv.
    EVP_PKEY *key = EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, kPriv.data(), 32);
    unsigned char sig[64];
    for (auto _ : state) {
        // A fresh digest context is made, initialised and freed on each pass, so its setup counts
        // as timed work.
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        size_t len = sizeof sig;
        check(EVP_DigestSignInit_ex(md, nullptr, nullptr, nullptr, nullptr, key, nullptr) == 1 &&
                  EVP_DigestSign(md, sig, &len, kMessage.data(), kMessage.size()) == 1,
              "sign");
        EVP_MD_CTX_free(md);
    }
    EVP_PKEY_free(key);
}
BENCHMARK(Ed25519Sign_raw)->Name("ed25519_sign/raw");

// ---- SM2 -------------------------------------------------------------------------------

// Signing and verifying a message with the default identity (Z, then SM3 of
// Z and the message, then the signature), on 32 bytes and on 4 KiB. The raw
// side holds the key pair built once and makes the digest-sign context per
// call, as the identity needs.
template <size_t n>
void Sm2Sign_ours(benchmark::State &state) {
    // The message is n bytes of 0xa7, the same bytes the raw side signs.
    const Bytes message(n, 0xa7);
    unsigned char sig[64];
    for (auto _ : state) {
        uint64_t len = sizeof sig;
        check(CommUtil_sm2_signature(kPriv.data(), 32, nullptr, 0, message.data(), n, sig, &len) == COMMUTIL_OK,
              "sign");
    }
}
BENCHMARK(Sm2Sign_ours<32>)->Name("sm2_sign_32/ours");
BENCHMARK(Sm2Sign_ours<4096>)->Name("sm2_sign_4096/ours");

// One digest-sign or digest-verify context on the key with the default identity.
EVP_MD_CTX *identityContext(EVP_PKEY *key, bool sign, EVP_PKEY_CTX **pctx) {
    *pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // The key context is made first so the identity can be set on it. EVP_MD_CTX_set_pkey_ctx then
    // lends it to md, so the digest init below uses that context and its identity. The caller
    // frees md and then *pctx, as every caller here does.
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    // This fails if either allocation returned null or the identity could not be set.
    check(*pctx && md && EVP_PKEY_CTX_set1_id(*pctx, kId, COMMUTIL_SM2_DEFAULT_ID_LEN) == 1, "id");
    EVP_MD_CTX_set_pkey_ctx(md, *pctx);
    check((sign ? EVP_DigestSignInit_ex(md, nullptr, "SM3", nullptr, nullptr, key, nullptr)
                : EVP_DigestVerifyInit_ex(md, nullptr, "SM3", nullptr, nullptr, key, nullptr)) == 1,
          "init");
    return md;
}

template <size_t n>
void Sm2Sign_raw(benchmark::State &state) {
    const Bytes message(n, 0xa7);
    // The key is built once, but the identity context is rebuilt on each pass, so its setup is
    // part of every timed signature.
    EVP_PKEY *key = libraryKey("SM2", SN_sm2, publicKey(COMMUTIL_EC_CURVE_SM2));
    unsigned char der[80];
    for (auto _ : state) {
        EVP_PKEY_CTX *pctx = nullptr;
        EVP_MD_CTX *md = identityContext(key, true, &pctx);
        size_t len = sizeof der;
        check(EVP_DigestSign(md, der, &len, message.data(), n) == 1, "sign");
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
    }
    EVP_PKEY_free(key);
}
BENCHMARK(Sm2Sign_raw<32>)->Name("sm2_sign_32/raw");
BENCHMARK(Sm2Sign_raw<4096>)->Name("sm2_sign_4096/raw");

template <size_t n>
void Sm2Verify_ours(benchmark::State &state) {
    const Bytes message(n, 0xa7);
    const Bytes pub = publicKey(COMMUTIL_EC_CURVE_SM2);
    unsigned char sig[64];
    uint64_t len = sizeof sig;
    check(CommUtil_sm2_signature(kPriv.data(), 32, nullptr, 0, message.data(), n, sig, &len) == COMMUTIL_OK, "sign");
    for (auto _ : state)
        check(CommUtil_sm2_verify_signature(pub.data(), 64, nullptr, 0, message.data(), n, sig, 64) == COMMUTIL_OK,
              "verify");
}
BENCHMARK(Sm2Verify_ours<32>)->Name("sm2_verify_32/ours");
BENCHMARK(Sm2Verify_ours<4096>)->Name("sm2_verify_4096/ours");

template <size_t n>
void Sm2Verify_raw(benchmark::State &state) {
    const Bytes message(n, 0xa7);
    EVP_PKEY *key = libraryKey("SM2", SN_sm2, publicKey(COMMUTIL_EC_CURVE_SM2));
    unsigned char der[80];
    size_t derLen = sizeof der;
    {
        EVP_PKEY_CTX *pctx = nullptr;
        EVP_MD_CTX *md = identityContext(key, true, &pctx);
        check(EVP_DigestSign(md, der, &derLen, message.data(), n) == 1, "sign");
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
    }
    for (auto _ : state) {
        EVP_PKEY_CTX *pctx = nullptr;
        // false asks for a verify context, rebuilt with the identity on each pass.
        EVP_MD_CTX *md = identityContext(key, false, &pctx);
        check(EVP_DigestVerify(md, der, derLen, message.data(), n) == 1, "verify");
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
    }
    EVP_PKEY_free(key);
}
BENCHMARK(Sm2Verify_raw<32>)->Name("sm2_verify_32/raw");
BENCHMARK(Sm2Verify_raw<4096>)->Name("sm2_verify_4096/raw");

void Sm2VerifyCore_ours(benchmark::State &state) {
    const Bytes pub = publicKey(COMMUTIL_EC_CURVE_SM2);
    unsigned char sig[64];
    uint64_t len = sizeof sig;
    // The core call signs kDigest as given, with no identity or message input, so it pairs with
    // the raw side's plain EVP_PKEY_sign on the same 32 bytes.
    check(CommUtil_sm2_signature_core(kPriv.data(), 32, kDigest.data(), 32, sig, &len) == COMMUTIL_OK, "sign");
    for (auto _ : state)
        check(CommUtil_sm2_verify_signature_core(pub.data(), 64, kDigest.data(), 32, sig, 64) == COMMUTIL_OK, "verify");
}
BENCHMARK(Sm2VerifyCore_ours)->Name("sm2_verify_digest/ours");

void Sm2VerifyCore_raw(benchmark::State &state) {
    EVP_PKEY *key = libraryKey("SM2", SN_sm2, publicKey(COMMUTIL_EC_CURVE_SM2));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    unsigned char der[80];
    size_t derLen = sizeof der;
    // The digest is signed directly, with no digest context and so no identity. The same context
    // is then reinitialised for verifying.
    check(EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, der, &derLen, kDigest.data(), 32) == 1, "sign");
    check(EVP_PKEY_verify_init(ctx) == 1, "init");
    for (auto _ : state) check(EVP_PKEY_verify(ctx, der, derLen, kDigest.data(), 32) == 1, "verify");
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}
BENCHMARK(Sm2VerifyCore_raw)->Name("sm2_verify_digest/raw");

void Sm2Encrypt_ours(benchmark::State &state) {
    const Bytes pub = publicKey(COMMUTIL_EC_CURVE_SM2);
    // Room for the 32-byte message plus 96 bytes more, 128 in all; len is reset to that on each
    // pass.
    Bytes out(kMessage.size() + 96);
    for (auto _ : state) {
        uint64_t len = out.size();
        check(CommUtil_sm2_encrypt(pub.data(), 64, kMessage.data(), kMessage.size(), out.data(), &len) == COMMUTIL_OK,
              "encrypt");
    }
}
BENCHMARK(Sm2Encrypt_ours)->Name("sm2_encrypt/ours");

void Sm2Encrypt_raw(benchmark::State &state) {
    EVP_PKEY *key = libraryKey("SM2", SN_sm2, publicKey(COMMUTIL_EC_CURVE_SM2));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    check(EVP_PKEY_encrypt_init(ctx) == 1, "init");
    // 256 bytes hold the raw side's DER ciphertext for a 32-byte message.
    Bytes der(256);
    for (auto _ : state) {
        size_t len = der.size();
        check(EVP_PKEY_encrypt(ctx, der.data(), &len, kMessage.data(), kMessage.size()) == 1, "encrypt");
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}
BENCHMARK(Sm2Encrypt_raw)->Name("sm2_encrypt/raw");

void Sm2Decrypt_ours(benchmark::State &state) {
    const Bytes pub = publicKey(COMMUTIL_EC_CURVE_SM2);
    // The ciphertext is made once before the loop, so only decryption is timed.
    Bytes ct(kMessage.size() + 96);
    uint64_t ctLen = ct.size();
    check(CommUtil_sm2_encrypt(pub.data(), 64, kMessage.data(), kMessage.size(), ct.data(), &ctLen) == COMMUTIL_OK,
          "encrypt");
    // The output room is the original message length, 32 bytes.
    Bytes out(kMessage.size());
    for (auto _ : state) {
        uint64_t len = out.size();
        check(CommUtil_sm2_decrypt(kPriv.data(), 32, ct.data(), ct.size(), out.data(), &len) == COMMUTIL_OK, "decrypt");
    }
}
BENCHMARK(Sm2Decrypt_ours)->Name("sm2_decrypt/ours");

void Sm2Decrypt_raw(benchmark::State &state) {
    EVP_PKEY *key = libraryKey("SM2", SN_sm2, publicKey(COMMUTIL_EC_CURVE_SM2));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    Bytes der(256);
    size_t derLen = der.size();
    // Encrypts once, then reinitialises the same context for decryption; derLen keeps the
    // ciphertext's actual length.
    check(EVP_PKEY_encrypt_init(ctx) == 1 &&
              EVP_PKEY_encrypt(ctx, der.data(), &derLen, kMessage.data(), kMessage.size()) == 1,
          "encrypt");
    check(EVP_PKEY_decrypt_init(ctx) == 1, "init");
    Bytes out(256);
    for (auto _ : state) {
        size_t len = out.size();
        check(EVP_PKEY_decrypt(ctx, out.data(), &len, der.data(), derLen) == 1, "decrypt");
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}
BENCHMARK(Sm2Decrypt_raw)->Name("sm2_decrypt/raw");

// Both halves of an agreement (B's step 2 and A's step 3) with confirmation.
void Sm2KeyAgreement_ours(benchmark::State &state) {
    // Both parties use kPriv as their static key, so pubA stands for either side's public key. A's
    // ephemeral pair comes from step 1, once, outside the loop.
    const Bytes pubA = publicKey(COMMUTIL_EC_CURVE_SM2);
    Bytes ephA(32), ephPubA(64);
    uint64_t l1 = 32, l2 = 64;
    check(CommUtil_sm2_keyagreement_step1(ephA.data(), &l1, ephPubA.data(), &l2) == COMMUTIL_OK, "step1");
    for (auto _ : state) {
        unsigned char ephB[32], ephPubB[64], keyB[16], keyA[16], sb[32], s2[32], sa[32];
        uint64_t ephBLen = 32, ephPubBLen = 64, sbLen = 32, s2Len = 32, saLen = 32;
        // Each pass runs step 2 for B, whose outputs ephPubB and sb feed A's step 3. Both derive
        // 16-byte keys and use the same identity for each party.
        check(CommUtil_sm2_keyagreement_step2(pubA.data(), 64, ephPubA.data(), 64, kPriv.data(), 32, kId, 16, kId, 16,
                                              ephB, &ephBLen, ephPubB, &ephPubBLen, keyB, sizeof keyB, sb, &sbLen, s2,
                                              &s2Len) == COMMUTIL_OK &&
                  CommUtil_sm2_keyagreement_step3(kPriv.data(), 32, ephA.data(), 32, pubA.data(), 64, ephPubB, 64, kId,
                                                  16, kId, 16, sb, 32, keyA, sizeof keyA, sa, &saLen) == COMMUTIL_OK,
              "agreement");
    }
}
BENCHMARK(Sm2KeyAgreement_ours)->Name("sm2_keyagreement/ours");

}  // namespace

BV_BENCHMARK_MAIN()
