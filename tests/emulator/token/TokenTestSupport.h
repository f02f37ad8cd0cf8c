// The host's side in the token's tests, written with raw OpenSSL EVP calls so
// that every cryptogram the token accepts is made apart from the token's own
// code: APDU building, SM4, digests, SM2 keys and ciphertexts (DER, as EVP
// speaks them) and a few token sessions (device authentication, PIN
// verification, an open application and container).
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/token/SkfToken.h"

namespace tokentest {

using Bytes = std::vector<uint8_t>;
using bvemu::token::SkfToken;

// Copies the characters as raw bytes, without a terminator.
inline Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Unlike a strict parser, this one skips any character that is not a hex digit and drops an
// unpaired final digit. For example, "0a 1B" gives {0x0A, 0x1B}.
inline Bytes hex(const std::string &text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Only the low 16 bits of v are kept.
inline Bytes be16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
// Precondition: at + 4 <= b.size(). The bytes are read big-endian.
inline uint32_t readBe32(const Bytes &b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Extended APDUs: case 2 (no data, Le), 3 (data), 4 (data and Le).
inline Bytes case2(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint16_t le) {
    // The header, a 0x00 marker for the extended form, then a two-byte Le. For example,
    // case2(0x80, 0x50, 0, 0, 8) gives 80 50 00 00 00 00 08.
    return cat({{cla, ins, p1, p2, 0x00}, be16(le)});
}
inline Bytes case3(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes &data) {
    // Lc is 0x00 followed by two length bytes, so data longer than 65535 bytes would lose its high
    // bits in be16.
    return cat({{cla, ins, p1, p2, 0x00}, be16(static_cast<uint32_t>(data.size())), data});
}
inline Bytes case4(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes &data, uint16_t le) {
    // In the extended form, Le follows the data as two bytes with no further 0x00 marker.
    return cat({case3(cla, ins, p1, p2, data), be16(le)});
}

struct Reply {
    Bytes data;
    // Stays 0 when the reply is shorter than two bytes, a value no successful exchange in these
    // tests expects.
    uint16_t sw = 0;
};

inline Reply split(const Bytes &reply) {
    Reply r;
    if (reply.size() < 2) return r;
    r.data.assign(reply.begin(), reply.end() - 2);
    // The last two bytes are SW1 and SW2, read as one big-endian status word such as 0x9000.
    r.sw = static_cast<uint16_t>((reply[reply.size() - 2] << 8) | reply.back());
    return r;
}

inline Reply send(SkfToken &token, const Bytes &apdu) { return split(token.exchange(apdu)); }

// ---- raw EVP -----------------------------------------------------------------------

inline Bytes evpDigest(const char *name, const Bytes &in) {
    // The buffer is sized for the largest digest and then cut to the length EVP reports: 20 bytes
    // for SHA-1, 32 for SM3.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    EXPECT_EQ(1, EVP_Digest(in.data(), in.size(), out.data(), &n, md, nullptr));
    EVP_MD_free(md);
    out.resize(n);
    return out;
}

// SM4 without padding (ECB ignores the IV).
inline Bytes evpSm4(const char *name, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in,
                    bool padding = false) {
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // 16 spare bytes leave room for one padding block. With padding off, the input must be a whole
    // number of blocks or the final call fails.
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(1, EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt, nullptr));
    // Set after the init call, as EVP requires, so the setting is not lost.
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &tail));
    out.resize(static_cast<size_t>(n + tail));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

// The PIN key: the first 16 bytes of SHA-1 (or SM3) of the zero-filled PIN.
inline Bytes pinKey(const std::string &pin, const char *digestName = "SHA1") {
    // A PIN longer than 16 bytes is cut to 16 before hashing. The SHA-1 result is then cut from 20
    // bytes, or SM3 from 32, to 16.
    Bytes block = bytesOf(pin);
    block.resize(16, 0);
    Bytes d = evpDigest(digestName, block);
    d.resize(16);
    return d;
}

// The 4-byte command MAC over the 16-byte-padded input, IV = challenge || 0^8.
inline Bytes commandMac(const Bytes &key, const Bytes &challenge, const Bytes &macInput) {
    // The challenge is normally 8 bytes, and zero-filling it to 16 gives the IV.
    Bytes iv = challenge;
    iv.resize(16, 0);
    // macInput must already be a multiple of 16, because padding is off.
    const Bytes cipher = evpSm4("SM4-CBC", true, key, iv, macInput);
    // The first four bytes of the last cipher block. With a 32-byte input, that is bytes 16 to 19
    // of the ciphertext.
    return Bytes(cipher.end() - 16, cipher.end() - 12);
}

// ---- SM2 through EVP ---------------------------------------------------------------

struct PkeyFree {
    // Lets Pkey free an EVP_PKEY through unique_ptr.
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An SM2 key from the raw point (and scalar, when given).
inline Pkey sm2Key(const Bytes &point, const Bytes &scalar = {}) {
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    // The point is 64 bytes, X followed by Y, and the 0x04 prefix makes it the uncompressed form
    // EVP expects.
    Bytes uncompressed = cat({{0x04}, point});
    BIGNUM *d = scalar.empty() ? nullptr : BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr);
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, uncompressed.data(), uncompressed.size());
    if (d) OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // A key pair is built when a scalar was given, otherwise only a public key. If the call fails,
    // key stays null and the returned Pkey holds null.
    EVP_PKEY_fromdata(ctx, &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    BN_clear_free(d);
    OSSL_PARAM_BLD_free(build);
    return Pkey(key);
}

// A fresh SM2 pair from EVP: scalar and point.
inline void evpSm2Pair(Bytes *scalar, Bytes *point) {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    // The ASSERT leaves this void function early, and the outputs stay untouched.
    ASSERT_NE(nullptr, key);
    BIGNUM *d = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    scalar->assign(32, 0);
    // Left-pads with zeros to 32 bytes, so a scalar with leading zero bytes keeps its full width.
    BN_bn2binpad(d, scalar->data(), 32);
    BN_clear_free(d);
    Bytes encoded(65);
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size(), &n);
    // Drops the leading 0x04 to keep X followed by Y, the same 64-byte form sm2Key takes.
    point->assign(encoded.begin() + 1, encoded.begin() + 65);
    EVP_PKEY_free(key);
}

// DER length and item for the SM2 ciphertext SEQUENCE.
inline void derItem(Bytes &out, uint8_t tag, const Bytes &content) {
    // A length under 128 takes one byte. Up to 255 it takes 0x81 and one byte, for example 200
    // gives 81 C8. Otherwise it takes 0x82 and two bytes, so content must stay under 65536 bytes.
    out.push_back(tag);
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
}
inline Bytes derInteger(Bytes value) {
    while (value.size() > 1 && value[0] == 0) value.erase(value.begin());
    // A zero byte goes in front when the top bit is set, keeping the INTEGER positive. For
    // example, 00 00 9A gives 02 02 00 9A.
    if (value[0] & 0x80) value.insert(value.begin(), 0);
    Bytes out;
    derItem(out, 0x02, value);
    return out;
}

// C1 (X || Y) || C3 || C2 to EVP's DER and back.
inline Bytes sm2CipherToDer(const Bytes &raw) {
    // raw is X (32 bytes), Y (32), the hash C3 (32) and then C2, so it must hold at least 96
    // bytes.
    Bytes content = cat({derInteger(Bytes(raw.begin(), raw.begin() + 32)),
                         derInteger(Bytes(raw.begin() + 32, raw.begin() + 64))});
    derItem(content, 0x04, Bytes(raw.begin() + 64, raw.begin() + 96));
    derItem(content, 0x04, Bytes(raw.begin() + 96, raw.end()));
    Bytes der;
    derItem(der, 0x30, content);
    return der;
}

inline Bytes sm2CipherFromDer(const Bytes &der) {
    // SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }
    size_t at = 0;
    auto item = [&](Bytes *content) {
        at += 1;  // tag
        // Handles short-form lengths and long-form ones, whose low seven bits give the count of
        // length bytes that follow. No bounds are checked, so der must be well-formed.
        size_t n = der[at++];
        if (n & 0x80) {
            const size_t bytes = n & 0x7F;
            n = 0;
            for (size_t i = 0; i < bytes; ++i) n = (n << 8) | der[at++];
        }
        if (content) content->assign(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + n));
        at += n;
    };
    // Skips the SEQUENCE tag and its length, including any long-form length bytes, so that item()
    // starts at the first INTEGER.
    at = 1;
    size_t n = der[at++];
    if (n & 0x80) at += n & 0x7F;
    Bytes x, y, hash, cipher;
    item(&x);
    item(&y);
    item(&hash);
    item(&cipher);
    // A DER INTEGER may be 33 bytes with a leading zero, or shorter than 32. This lambda strips
    // the extra leading bytes or left-pads with zeros, giving exactly 32.
    auto pad32 = [](Bytes v) {
        while (v.size() > 32) v.erase(v.begin());
        v.insert(v.begin(), 32 - v.size(), 0);
        return v;
    };
    return cat({pad32(x), pad32(y), hash, cipher});
}

inline Bytes evpSm2Encrypt(const Bytes &point, const Bytes &message) {
    Pkey key = sm2Key(point);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_encrypt_init(ctx);
    size_t n = 0;
    // The first call, with a null output, only asks for the DER size. The second call encrypts.
    EVP_PKEY_encrypt(ctx, nullptr, &n, message.data(), message.size());
    Bytes der(n);
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx, der.data(), &n, message.data(), message.size()));
    der.resize(n);
    EVP_PKEY_CTX_free(ctx);
    // EVP's DER becomes the raw C1, C3, C2 layout the token uses.
    return sm2CipherFromDer(der);
}

inline bool evpSm2Decrypt(const Bytes &point, const Bytes &scalar, const Bytes &raw, Bytes *message) {
    Pkey key = sm2Key(point, scalar);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    const Bytes der = sm2CipherToDer(raw);
    size_t n = 0;
    EVP_PKEY_decrypt(ctx, nullptr, &n, der.data(), der.size());
    Bytes out(n);
    // The size from the first call is an upper bound, and the buffer is then cut to the length
    // actually written.
    const bool ok = EVP_PKEY_decrypt(ctx, out.data(), &n, der.data(), der.size()) == 1;
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    *message = out;
    return ok;
}

inline Bytes signatureDer(const Bytes &rs) {
    // rs is 64 bytes, r then s, and becomes a SEQUENCE of two INTEGERs.
    Bytes content = cat({derInteger(Bytes(rs.begin(), rs.begin() + 32)), derInteger(Bytes(rs.begin() + 32, rs.end()))});
    Bytes der;
    derItem(der, 0x30, content);
    return der;
}

// EVP's SM2 verification of r || s over a message with an identity (SM3 with Z).
inline bool evpVerifyMessage(const Bytes &point, const Bytes &id, const Bytes &message, const Bytes &rs) {
    Pkey key = sm2Key(point);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    // The identity is set on the key context, and that context is attached to the digest context
    // before DigestVerifyInit_ex. This lets the SM3 digest include the Z value computed from this
    // id.
    EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    EVP_DigestVerifyInit_ex(md, nullptr, "SM3", nullptr, nullptr, key.get(), nullptr);
    const Bytes der = signatureDer(rs);
    const bool ok = EVP_DigestVerify(md, der.data(), der.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    // The attached key context is freed here, separately from the digest context.
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

// EVP's SM2 verification of r || s over a ready digest.
inline bool evpVerifyDigest(const Bytes &point, const Bytes &digest, const Bytes &rs) {
    Pkey key = sm2Key(point);
    // The digest is checked as given, with no Z value and no further hashing.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_verify_init(ctx);
    const Bytes der = signatureDer(rs);
    const bool ok = EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// ---- token sessions ----------------------------------------------------------------

constexpr uint8_t kCla = 0x80;
// The PIN type sent as P2 of the verify command.
constexpr uint8_t kAdmin = 0;
constexpr uint8_t kUser = 1;

inline Bytes challenge(SkfToken &token) {
    // INS 0x50 with Le 8 asks for an 8-byte challenge. The data is returned even when the status
    // is not 0x9000.
    const Reply r = send(token, case2(kCla, 0x50, 0, 0, 8));
    EXPECT_EQ(0x9000, r.sw);
    return r.data;
}

inline uint16_t deviceAuth(SkfToken &token, const Bytes &key = bvemu::token::kDefaultDeviceKey) {
    Bytes block = challenge(token);
    // The challenge is zero-filled to one 16-byte block and enciphered with SM4-ECB under the
    // device key.
    block.resize(16, 0);
    return send(token, case3(kCla, 0x10, 0, 0, evpSm4("SM4-ECB", true, key, {}, block))).sw;
}

// The verify command of a PIN, on a fresh challenge (SHA-1 or SM3 key).
inline Bytes verifyApdu(SkfToken &token, uint16_t app, uint8_t type, const std::string &pin,
                        const char *digestName = "SHA1") {
    // Sends its own challenge to the token, so building this command already takes one exchange.
    const Bytes r8 = challenge(token);
    // 0x08 0x00, the 8 challenge bytes, then 0x80 and five zeros: 2 + 8 + 6 = 16 bytes, one SM4
    // block.
    const Bytes block = cat({{0x08, 0x00}, r8, {0x80, 0, 0, 0, 0, 0}});
    // The data is the two-byte application id followed by the 16-byte cryptogram, and P2 carries
    // the PIN type.
    return case3(kCla, 0x18, 0, type, cat({be16(app), evpSm4("SM4-ECB", true, pinKey(pin, digestName), {}, block)}));
}

inline uint16_t verifyPin(SkfToken &token, uint16_t app, uint8_t type, const std::string &pin) {
    // Always uses the SHA-1 PIN key.
    return send(token, verifyApdu(token, app, type, pin)).sw;
}

// A 32-byte field, zero-filled.
inline Bytes field32(const std::string &text) {
    // Text longer than 32 bytes is cut to 32.
    Bytes out = bytesOf(text);
    out.resize(32, 0);
    return out;
}

// The 80-byte description of CREATE APPLICATION.
inline Bytes applicationRecord(const std::string &name, const std::string &admin, uint32_t adminTries,
                               const std::string &user, uint32_t userTries, uint32_t createRights = 0xFF) {
    Bytes adminField = bytesOf(admin), userField = bytesOf(user);
    adminField.resize(16, 0);
    userField.resize(16, 0);
    // Name 32 bytes, admin PIN 16, admin tries 4, user PIN 16, user tries 4, rights 4 and four
    // zeros: 80 bytes in all.
    return cat({field32(name), adminField, be32(adminTries), userField, be32(userTries), be32(createRights),
                {0, 0, 0, 0}});
}

// Opens the application: its id (bytes 8-9 of the answer, the default setting).
inline uint16_t openApplication(SkfToken &token, const std::string &name) {
    const Reply r = send(token, case4(kCla, 0x26, 0, 0, bytesOf(name), 10));
    EXPECT_EQ(0x9000, r.sw);
    // Returns 0 when the answer is not 10 bytes long.
    return r.data.size() == 10 ? static_cast<uint16_t>((r.data[8] << 8) | r.data[9]) : 0;
}

// A token with an application "APP" (PINs "admin-1" and "user-1", 3 tries)
// opened, the user PIN verified and a container "C1" created.
struct Session {
    // Both ids stay 0 when the step that should set them fails.
    uint16_t app = 0;
    uint16_t container = 0;
};

inline Session openSession(SkfToken &token, const std::string &container = "C1") {
    Session s;
    // The steps run in this order: device authentication, create application (INS 0x20), open it,
    // verify the user PIN, and create the container (INS 0x40). Each step only EXPECTs 0x9000, so
    // a failure is reported while the later steps still run.
    EXPECT_EQ(0x9000, deviceAuth(token));
    EXPECT_EQ(0x9000, send(token, case3(kCla, 0x20, 0, 0, applicationRecord("APP", "admin-1", 3, "user-1", 3))).sw);
    s.app = openApplication(token, "APP");
    EXPECT_EQ(0x9000, verifyPin(token, s.app, kUser, "user-1"));
    const Reply r = send(token, case4(kCla, 0x40, 0, 0, cat({be16(s.app), bytesOf(container)}), 2));
    EXPECT_EQ(0x9000, r.sw);
    // The container id is the two-byte answer, big-endian.
    if (r.data.size() == 2) s.container = static_cast<uint16_t>((r.data[0] << 8) | r.data[1]);
    return s;
}

// Four bytes: the application id, then the container id, each big-endian.
inline Bytes ids(const Session &s) { return cat({be16(s.app), be16(s.container)}); }

// A new SM2 signing pair in the session's container: its point.
inline Bytes generateSm2(SkfToken &token, const Session &s) {
    // INS 0x70 carries the two ids and the four-byte value 256, with Le 0. The answer's data is
    // returned as the point.
    const Reply r = send(token, case4(kCla, 0x70, 0, 0, cat({ids(s), be32(256)}), 0));
    EXPECT_EQ(0x9000, r.sw);
    return r.data;
}

}  // namespace tokentest
