// What the token tests over the bindings share: byte helpers, the checks
// made with raw OpenSSL (SM2 identity hash, RSA arithmetic, signatures and
// key consistency) apart from the token's own code, and the choice of rows
// of tokenBindings() a suite runs over.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "COSAPI/api/skf/SKFDefs.h"
#include "tests/COSAPI/api/skf/TokenRig.h"
#include "tests/emulator/token/TokenTestSupport.h"

namespace skftest {

using tokentest::Bytes;

inline Bytes counting(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
    return b;
}

inline Bytes head(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }
inline Bytes tail(const Bytes &b, size_t n) { return Bytes(b.end() - static_cast<long>(n), b.end()); }

inline Bytes hmacOf(const char *digest, const Bytes &key, const Bytes &data) {
    Bytes out(64);
    size_t n = 0;
    EXPECT_NE(nullptr, EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, key.data(), key.size(), data.data(),
                                 data.size(), out.data(), out.size(), &n));
    out.resize(n);
    return out;
}

// Z of GM/T 0003: SM3(ENTL || ID || a || b || xG || yG || xA || yA).
inline Bytes sm2UserHash(const Bytes &id, const Bytes &point) {
    using tokentest::cat;
    const Bytes curve = tokentest::hex(
        "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
        "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
        "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
        "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
    return tokentest::evpDigest("SM3",
                                cat({tokentest::be16(static_cast<uint32_t>(id.size() * 8)), id, curve, point}));
}

// An RSA key from its big-endian parts: n and e, and with d the private
// values (p, q, dp, dq, qinv: all or none).
inline EVP_PKEY *evpRsaKey(const std::vector<Bytes> &parts) {
    static const char *const names[] = {OSSL_PKEY_PARAM_RSA_N,          OSSL_PKEY_PARAM_RSA_E,
                                        OSSL_PKEY_PARAM_RSA_D,          OSSL_PKEY_PARAM_RSA_FACTOR1,
                                        OSSL_PKEY_PARAM_RSA_FACTOR2,    OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                        OSSL_PKEY_PARAM_RSA_EXPONENT2,  OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM *> numbers;
    for (size_t i = 0; i < parts.size() && i < 8; ++i) {
        numbers.push_back(BN_bin2bn(parts[i].data(), static_cast<int>(parts[i].size()), nullptr));
        OSSL_PARAM_BLD_push_BN(build, names[i], numbers.back());
    }
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, parts.size() > 2 ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    for (BIGNUM *n : numbers) BN_clear_free(n);
    return key;
}

// EVP's verification of an RSA PKCS#1 v1.5 signature over the SHA-256 of data.
inline bool evpRsaVerify(const Bytes &modulus, const Bytes &exponent, const Bytes &data, const Bytes &signature) {
    EVP_PKEY *key = evpRsaKey({modulus, exponent});
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_DigestVerifyInit_ex(md, nullptr, "SHA256", nullptr, nullptr, key, nullptr);
    const bool ok = EVP_DigestVerify(md, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    return ok;
}

// EVP's full check of a private key: primes, n = p q, d, the CRT values.
inline bool evpRsaKeyConsistent(const std::vector<Bytes> &parts) {
    EVP_PKEY *key = evpRsaKey(parts);
    if (key == nullptr) return false;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool ok = EVP_PKEY_check(ctx) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// value^exponent mod modulus, big-endian, modulus-sized.
inline Bytes modExp(const Bytes &value, const Bytes &exponent, const Bytes &modulus) {
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *v = BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr);
    BIGNUM *x = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    BIGNUM *m = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM *r = BN_new();
    BN_mod_exp(r, v, x, m, ctx);
    Bytes out(modulus.size());
    BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
    BN_free(v);
    BN_free(x);
    BN_free(m);
    BN_free(r);
    BN_CTX_free(ctx);
    return out;
}

// A key wrapped under an RSA public key as PKCS#1 v1.5 encryption lays it
// out (00 02, non-zero filler, 00, the key), the filler fixed.
inline Bytes rsaWrap(const Bytes &key, const Bytes &exponent, const Bytes &modulus) {
    using tokentest::cat;
    const Bytes block = cat({{0x00, 0x02}, Bytes(modulus.size() - 3 - key.size(), 0x5A), {0x00}, key});
    return modExp(block, exponent, modulus);
}

// SM4-ECB without padding in one step under a key the token holds.
inline Bytes ecbUnder(TokenRig &rig, unsigned short app, unsigned short container, unsigned short key,
                      const Bytes &plain) {
    EXPECT_EQ(0u, rig.api().encryptInit(rig.handle(), rig.context(), app, container, key, cosapi::skf::SGD_SM4_ECB,
                                        nullptr, 0, 0, 0, nullptr, 0));
    Bytes out(plain.size() + 16);
    size_t length = out.size();
    EXPECT_EQ(0u, rig.api().encrypt(rig.handle(), rig.context(), app, container, key, plain.data(), plain.size(),
                                    out.data(), &length));
    out.resize(length);
    return out;
}

// A suite over rows of tokenBindings(): a fresh rig for every test.
class TokenSuite : public ::testing::TestWithParam<Binding> {
protected:
    void SetUp() override {
        rig = GetParam().make();
        ASSERT_NE(nullptr, rig->instance().m_skfAPI);
    }

    SKFAPI &api() { return rig->api(); }
    void *h() { return rig->handle(); }
    void *c() { return rig->context(); }
    std::vector<Bytes> sent() const { return rig->commands(); }

    // The next command with this instruction meets a fault of this kind.
    void fault(bvemu::token::TokenFaultKind kind, int ins, size_t amount = 1, uint16_t status = 0x6A80) {
        bvemu::token::TokenFault f;
        f.kind = kind;
        f.ins = ins;
        f.amount = amount;
        f.status = status;
        rig->token().injectFault(f);
    }

    std::unique_ptr<TokenRig> rig;
};

// The rows of tokenBindings() with these names, in the table's order.
inline std::vector<Binding> bindingsNamed(std::initializer_list<std::string> names) {
    std::vector<Binding> rows;
    for (const Binding &binding : tokenBindings()) {
        for (const std::string &name : names) {
            if (binding.name == name) rows.push_back(binding);
        }
    }
    EXPECT_EQ(names.size(), rows.size());
    return rows;
}

// The token classes on the key transports (WBF key, UART bridge, BV206 disk).
inline std::vector<Binding> keyTransportBindings() {
    return bindingsNamed({"SKFUKey_Cos169", "SKFUartUKey_Cos193", "DiskBV206_Cos248"});
}

// The token classes on the SPI bridge and the serial line (plain and keyed).
inline std::vector<Binding> spiAndSerialBindings() {
    return bindingsNamed({"SKFSPIKey_Cos210", "SKFSerial_Cos195", "SKFSerial_Cos219_Keyed"});
}

// The token classes on the customer link and the mass-storage disks.
inline std::vector<Binding> diskClassBindings() {
    return bindingsNamed({"6802Corvane_Cos188", "CommMassExSKF_Cos249"});
}

}  // namespace skftest
