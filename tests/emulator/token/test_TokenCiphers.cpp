// Session keys, SM4, digests, MACs, HMACs and RSA on the emulated token, each
// compared with the same work done here by raw EVP.
#include <openssl/rsa.h>

#include "emulator/token/TokenSm2.h"
#include "tests/emulator/token/TokenTestSupport.h"

namespace {

using namespace tokentest;

// kKey is the 16-byte key behind the fixture's session key and every EVP reference that uses it;
// kIv is the IV for the chained modes, the external cipher and the first MACs.
const Bytes kKey = hex("0123456789ABCDEFFEDCBA9876543210");
const Bytes kIv = hex("000102030405060708090A0B0C0D0E0F");

// Each test gets a fresh token and session with one session key made from kKey in SetUp. ref is
// the session's ids followed by the 2-byte key handle the token returned, which is the prefix that
// most commands in these tests take.
class TokenCiphers : public ::testing::Test {
protected:
    void SetUp() override {
        s = openSession(token);
        // The data is ids, algorithm 0x402 (the value the mode table pairs with SM4-CBC), key
        // length 16 and the key. Le 2 asks for the handle, which comes back as the reply data.
        const Reply r = send(token, case4(kCla, 0xA2, 0, 0, cat({ids(s), be32(0x402), be16(16), kKey}), 2));
        ASSERT_EQ(0x9000, r.sw);
        // ref stays valid until the key is destroyed with 0xC4; after that, commands built on it
        // get 0x6A8C.
        ref = cat({ids(s), r.data});
    }
    // The cipher init layout is the key ref, the algorithm, a 16-bit IV length and the IV, the
    // padding word, a zero word and an empty 16-bit-length field. An empty IV writes be16(0) with
    // nothing after it, which is how the ECB rows are sent.
    Bytes initBlock(uint32_t alg, const Bytes &iv, uint32_t padding) {
        return cat({ref, be32(alg), be16(static_cast<uint32_t>(iv.size())), iv, be32(padding), be32(0), be16(0)});
    }

    SkfToken token;
    Session s;
    Bytes ref;
};

// padding is passed both to the token and to EVP as a flag. length is a whole number of blocks for
// the unpadded block-mode rows (48, 32) and ragged elsewhere: 37 for padded ECB, and 21 and 50 for
// the stream modes, which need no whole blocks.
struct ModeCase {
    uint32_t alg;
    const char *evp;
    uint32_t padding;
    size_t length;
};

TEST_F(TokenCiphers, Sm4ModesMatchEvpWholeAndInSteps) {
    // Padded CBC at exactly 16 bytes makes padding add a whole extra block, so the reference
    // ciphertext is 32 bytes.
    const ModeCase cases[] = {
        {0x401, "SM4-ECB", 1, 37}, {0x401, "SM4-ECB", 0, 48}, {0x402, "SM4-CBC", 1, 16},
        {0x402, "SM4-CBC", 0, 32}, {0x404, "SM4-CFB", 0, 21}, {0x408, "SM4-OFB", 0, 50},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.evp + std::string(c.padding ? " padded" : ""));
        Bytes plain(c.length);
        // Adding alg gives each mode different data; the cast wraps the values modulo 256.
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i + c.alg);
        // ECB takes no IV, so initBlock writes a zero IV length for those rows.
        const Bytes iv = c.alg == 0x401 ? Bytes() : kIv;
        // The reference ciphertext is used three times: for the one-shot encryption, for the
        // stepped one and as the input the decryption must turn back into plain.
        const Bytes expected = evpSm4(c.evp, true, kKey, iv, plain, c.padding != 0);

        ASSERT_EQ(0x9000, send(token, case3(kCla, 0xA4, 0, 0, initBlock(c.alg, iv, c.padding))).sw);
        EXPECT_EQ(expected, send(token, case4(kCla, 0xA6, 0, 0, cat({ref, plain}), 0)).data);

        // In steps: update with a ragged piece, final with the rest.
        ASSERT_EQ(0x9000, send(token, case3(kCla, 0xA4, 0, 0, initBlock(c.alg, iv, c.padding))).sw);
        // A cut at 9 bytes is never a block multiple, and every case has at least 16 bytes. The
        // update therefore ends mid-block, and the token must carry the remaining bytes into the
        // final call.
        const Bytes head(plain.begin(), plain.begin() + 9), tail(plain.begin() + 9, plain.end());
        const Reply a = send(token, case3(kCla, 0xA8, 0, 0, cat({ref, head})));
        const Reply b = send(token, case3(kCla, 0xAA, 0, 0, cat({ref, tail})));
        // How the output is split between the update and the final call is not checked, only their
        // concatenation; a token may hold a whole block back until the final call.
        EXPECT_EQ(expected, cat({a.data, b.data}));

        // And back, with the decryption's two extra blocks (the _v2 layout: one padding value).
        ASSERT_EQ(0x9000, send(token, case3(kCla, 0xAC, 0, 0,
                                             cat({ref, be32(c.alg), be16(static_cast<uint32_t>(iv.size())), iv,
                                                  be32(c.padding), be16(1), {0x33}, be16(0)})))
                              .sw);
        // For padded rows the decryption also strips the padding, so 48 bytes of ciphertext come
        // back as the 37 original bytes.
        EXPECT_EQ(plain, send(token, case3(kCla, 0xAE, 0, 0, cat({ref, expected}))).data);
    }
}

TEST_F(TokenCiphers, OutOfOrderAndUnsupported) {
    // The fixture made the key but started no cipher on it.
    EXPECT_EQ(0x6985, send(token, case4(kCla, 0xA6, 0, 0, cat({ref, Bytes(16)}), 0)).sw);  // no init
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xA4, 0, 0, initBlock(0x401, {}, 0))).sw);
    // The encryption context opened just before survives this refusal: the next command gets
    // 0x6A80 for its length, not 0x6985.
    EXPECT_EQ(0x6985, send(token, case3(kCla, 0xAE, 0, 0, cat({ref, Bytes(16)}))).sw);  // the other direction
    // Fifteen bytes with padding 0 are not a whole SM4 block.
    EXPECT_EQ(0x6A80, send(token, case4(kCla, 0xA6, 0, 0, cat({ref, Bytes(15)}), 0)).sw);  // ragged, no padding
    EXPECT_EQ(0x6A81, send(token, case3(kCla, 0xA4, 0, 0, initBlock(0x101, {}, 0))).sw);   // SM1
    EXPECT_EQ(0x6A81, send(token, case3(kCla, 0xA4, 0, 0, initBlock(0x202, kIv, 0))).sw);  // SSF33
    // An algorithm value the token does not know at all gets 0x6A99, a different code from the
    // known but unsupported SM1 and SSF33 (0x6A81).
    EXPECT_EQ(0x6A99, send(token, case3(kCla, 0xA4, 0, 0, initBlock(0x999, {}, 0))).sw);
    // Handle 7777 names no key on the session, so the token answers 0x6A8C before looking at the
    // rest of the init block.
    EXPECT_EQ(0x6A8C, send(token, case3(kCla, 0xA4, 0, 0,
                                         cat({ids(s), hex("7777"), be32(0x401), be16(0), be32(0), be32(0), be16(0)})))
                          .sw);
    // A destroyed key is gone.
    ASSERT_EQ(0x9000, send(token, case4(kCla, 0xC4, 0, 0, ref, 0)).sw);
    // Destroying the key a second time gets the same code as an unknown handle.
    EXPECT_EQ(0x6A8C, send(token, case4(kCla, 0xC4, 0, 0, ref, 0)).sw);
}

TEST_F(TokenCiphers, SetKeyAndExternalKeys) {
    // 0x8C takes ids, an algorithm and the raw key with no length field, and returns a 2-byte
    // handle.
    const Reply set = send(token, case4(kCla, 0x8C, 0, 0, cat({ids(s), be32(0x401), kKey}), 2));
    ASSERT_EQ(0x9000, set.sw);
    // A second key on the same session gets a handle other than the fixture's.
    EXPECT_NE(Bytes(ref.end() - 2, ref.end()), set.data);
    // A 15-byte key is refused as bad data.
    EXPECT_EQ(0x6A80, send(token, case4(kCla, 0x8C, 0, 0, cat({ids(s), be32(0x401), Bytes(15)}), 2)).sw);

    const Bytes plain(40, 0x5A);
    // The external-key layout is algorithm, key length and key, IV length and IV, padding word 1,
    // data length and data. With padding, 40 bytes encrypt to 48.
    const Bytes external = cat({be32(0x402), be16(16), kKey, be16(16), kIv, be32(1), be32(40), plain});
    const Reply enc = send(token, case4(kCla, 0xF6, 0, 0, external, 0));
    ASSERT_EQ(0x9000, enc.sw);
    EXPECT_EQ(evpSm4("SM4-CBC", true, kKey, kIv, plain, true), enc.data);
    // Decryption uses the same layout, with the ciphertext's own length in the length field.
    const Reply dec = send(token, case4(kCla, 0xF8, 0, 0,
                                        cat({be32(0x402), be16(16), kKey, be16(16), kIv, be32(1),
                                             be32(static_cast<uint32_t>(enc.data.size())), enc.data}),
                                        0));
    EXPECT_EQ(plain, dec.data);
}

// The digest uses 0xB4 to start, with the algorithm code in P2, 0xB6 for one shot, 0xB8 to update
// and 0xBA to finish. Each round is run twice: whole, then split after 5 bytes.
TEST_F(TokenCiphers, DigestsWithAndWithoutTheIdentityHash) {
    const Bytes message = bytesOf("message digest");
    struct Case {
        uint8_t code;
        const char *evp;
    };
    for (const Case &c : {Case{1, "SM3"}, Case{2, "SHA1"}, Case{3, "SHA256"}}) {
        ASSERT_EQ(0x9000, send(token, case3(kCla, 0xB4, 0, c.code, {})).sw) << c.evp;
        EXPECT_EQ(evpDigest(c.evp, message), send(token, case3(kCla, 0xB6, 0, 0, message)).data) << c.evp;
        ASSERT_EQ(0x9000, send(token, case3(kCla, 0xB4, 0, c.code, {})).sw);
        ASSERT_EQ(0x9000, send(token, case3(kCla, 0xB8, 0, 0, Bytes(message.begin(), message.begin() + 5))).sw);
        EXPECT_EQ(evpDigest(c.evp, message),
                  send(token, case3(kCla, 0xBA, 0, 0, Bytes(message.begin() + 5, message.end()))).data);
    }
    // The last round ended with 0xBA, so no digest is open for a one-shot call.
    EXPECT_EQ(0x6985, send(token, case3(kCla, 0xB6, 0, 0, message)).sw);  // the digest ended
    // Codes 1 to 3 are the only ones exercised as valid; code 4 is refused with 0x6A9D.
    EXPECT_EQ(0x6A9D, send(token, case3(kCla, 0xB4, 0, 4, {})).sw);

    // SM3 with Z: the digest a signature with that identity signs (checked
    // against GB/T 32918.5 Annex A: EVP verifies the standard's signature).
    const Bytes scalar = hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    Bytes point;
    // The public point is derived from the fixed scalar through the token's own SM2 code, then
    // used by both the token and EVP.
    ASSERT_TRUE(bvemu::token::sm2::publicKey(scalar, &point));
    const Bytes id = bytesOf("1234567812345678");
    // With code 1 and data present, the init carries bits, the 64-byte point, a 32-bit id length
    // and the id. The digest e that 0xB6 returns then already includes the identity hash.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xB4, 0, 1, cat({be32(256), point, be32(16), id}))).sw);
    const Bytes e = send(token, case3(kCla, 0xB6, 0, 0, message)).data;
    const Bytes rs = hex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
                         "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");
    // This check and the next one pin e down. The signature verifies over e as a bare digest, and
    // EVP also verifies it over the message while computing the identity hash itself.
    EXPECT_TRUE(evpVerifyDigest(point, e, rs));
    EXPECT_TRUE(evpVerifyMessage(point, id, message, rs));
    // The token verifies the standard's signature over the message too.
    EXPECT_EQ(0x9000, send(token, case3(kCla, 0x76, 0, 0,
                                         cat({be32(256), point, be32(static_cast<uint32_t>(message.size())), message,
                                              rs})))
                          .sw);
}

// The token decrypts a fixed ciphertext with the fixed scalar. The layout is bits, the 32-byte
// scalar, a 96-byte field, then a 32-bit length of 19 and the 19-byte tail: the same shape that
// rawToBlobFields builds in the SM2 tests.
TEST_F(TokenCiphers, AnnexCCiphertextDecrypts) {
    const Bytes scalar = hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    const Bytes cipher = hex(
        "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
        "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0"
        "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766");
    const Bytes c2 = hex("21886CA989CA9C7D58087307CA93092D651EFA");
    // Le 0 lets the reply take whatever length the token sends.
    const Reply r = send(token, case4(kCla, 0x7C, 0, 0, cat({be32(256), scalar, cipher, be32(19), c2}), 0));
    ASSERT_EQ(0x9000, r.sw);
    // The plaintext comes back with its own 32-bit length in front.
    EXPECT_EQ(cat({be32(19), bytesOf("encryption standard")}), r.data);
}

TEST_F(TokenCiphers, MacIsTheLastCbcBlock) {
    const Bytes data(40, 0xC3);
    // The expected padding adds 0x80, then zeros up to a block boundary: 40 + 1 + 7 = 48 bytes,
    // three blocks.
    const Bytes padded = cat({data, {0x80}, Bytes(7, 0)});
    const Bytes cbc = evpSm4("SM4-CBC", true, kKey, kIv, padded);
    // The MAC is the last 16 bytes of the CBC ciphertext.
    const Bytes expected(cbc.end() - 16, cbc.end());
    // 80 BC with padding and feedback bits, then the whole data.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xBC, 0, 0, cat({ref, be32(0x410), be16(16), kIv, be32(1), be32(0)}))).sw);
    EXPECT_EQ(expected, send(token, case4(kCla, 0xBE, 0, 0, cat({ref, data}), 16)).data);
    // The one-value form, in steps.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xBC, 0, 0, cat({ref, be32(0x402), be16(16), kIv, be32(2)}))).sw);
    // Seven bytes end mid-block, so the update keeps a partial block for the final call.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xC0, 0, 0, cat({ref, Bytes(data.begin(), data.begin() + 7)}))).sw);
    EXPECT_EQ(expected, send(token, case4(kCla, 0xC2, 0, 0, cat({ref, Bytes(data.begin() + 7, data.end())}), 16)).data);
    // Without padding the data must come to whole blocks; no IV is zeros.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xBC, 0, 0, cat({ref, be32(0x402), be16(0), be32(0), be32(0)}))).sw);
    const Bytes whole = evpSm4("SM4-CBC", true, kKey, Bytes(16, 0), Bytes(32, 1));
    EXPECT_EQ(Bytes(whole.end() - 16, whole.end()), send(token, case4(kCla, 0xBE, 0, 0, cat({ref, Bytes(32, 1)}), 16)).data);
    // A new init is needed because 0xBE ended the previous MAC.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xBC, 0, 0, cat({ref, be32(0x402), be16(0), be32(0), be32(0)}))).sw);
    // Thirty-one bytes without padding are not a whole block, and the token refuses them.
    EXPECT_EQ(0x6A80, send(token, case4(kCla, 0xBE, 0, 0, cat({ref, Bytes(31, 1)}), 16)).sw);
}

// The reference HMAC comes from EVP_Q_mac with kKey, the same key the fixture's session key holds.
TEST_F(TokenCiphers, HmacsMatchEvp) {
    const Bytes data = bytesOf("what the HMAC covers");
    struct Case {
        uint32_t id;
        const char *evp;
    };
    // The token's HMAC ids are 1, 2 and 4, while its digest codes above are 1, 2 and 3.
    for (const Case &c : {Case{1, "SM3"}, Case{2, "SHA1"}, Case{4, "SHA256"}}) {
        SCOPED_TRACE(c.evp);
        // The buffer is sized to EVP_MAX_MD_SIZE, then trimmed to the n bytes that the MAC
        // actually wrote.
        Bytes expected(EVP_MAX_MD_SIZE);
        size_t n = 0;
        ASSERT_NE(nullptr, EVP_Q_mac(nullptr, "HMAC", nullptr, c.evp, nullptr, kKey.data(), kKey.size(), data.data(),
                                     data.size(), expected.data(), expected.size(), &n));
        expected.resize(n);
        // 0xE8 starts an HMAC with the session key. 0xEA does the whole data at once; 0xEC and
        // 0xEE update and finish.
        ASSERT_EQ(0x9000, send(token, case3(kCla, 0xE8, 0, 0, cat({ref, be32(c.id)}))).sw);
        EXPECT_EQ(expected, send(token, case4(kCla, 0xEA, 0, 0, cat({ref, data}), 0)).data);
        ASSERT_EQ(0x9000, send(token, case3(kCla, 0xE8, 0, 0, cat({ref, be32(c.id)}))).sw);
        ASSERT_EQ(0x9000, send(token, case3(kCla, 0xEC, 0, 0, cat({ref, Bytes(data.begin(), data.begin() + 3)}))).sw);
        EXPECT_EQ(expected,
                  send(token, case4(kCla, 0xEE, 0, 0, cat({ref, Bytes(data.begin() + 3, data.end())}), 0)).data);
        // 0xFA needs no session key: id, 16-bit key length and key, 32-bit data length and data,
        // all in one command.
        EXPECT_EQ(expected, send(token, case4(kCla, 0xFA, 0, 0,
                                              cat({be32(c.id), be16(16), kKey, be32(static_cast<uint32_t>(data.size())),
                                                   data}),
                                              0))
                                .data);
    }
    // Id 3 is refused, even though digest code 3 is SHA256.
    EXPECT_EQ(0x6A9D, send(token, case3(kCla, 0xE8, 0, 0, cat({ref, be32(3)}))).sw);
    // The failed init left no HMAC open, and the last one was finished by 0xEE.
    EXPECT_EQ(0x6985, send(token, case4(kCla, 0xEA, 0, 0, cat({ref, data}), 0)).sw);
}

// ---- RSA ---------------------------------------------------------------------------

struct RsaParts {
    // The fields are big-endian magnitudes in the token's order, ready for BN_bin2bn.
    Bytes n, e, d, p, q, dp, dq, qinv;
};

// The key pair's wire layout: n, e (4), d, then the five halves.
RsaParts splitRsa(const Bytes &wire, size_t bits) {
    // n and d take bits/8 bytes each, e takes 4, and each of the five CRT parts takes bits/16. For
    // 1024 bits that is 128 + 4 + 128 + 5 × 64 = 580 bytes, and the wire data must hold at least
    // that many.
    const size_t l = bits / 8, h = bits / 16;
    RsaParts k;
    size_t at = 0;
    auto take = [&](size_t n) {
        Bytes out(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at + n));
        at += n;
        return out;
    };
    // The take calls advance at in wire order, so the order of these assignments is the layout.
    k.n = take(l), k.e = take(4), k.d = take(l), k.p = take(h), k.q = take(h), k.dp = take(h), k.dq = take(h);
    k.qinv = take(h);
    return k;
}

// Builds an EVP RSA key from n and e, adding d when withPrivate is set; the CRT parts are never
// passed to EVP.
Pkey rsaKey(const RsaParts &k, bool withPrivate) {
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    // The BIGNUMs are kept until EVP_PKEY_fromdata has used the params built from them, and are
    // cleared and freed only after that.
    std::vector<BIGNUM *> keep;
    auto push = [&](const char *name, const Bytes &v) {
        BIGNUM *bn = BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr);
        keep.push_back(bn);
        OSSL_PARAM_BLD_push_BN(build, name, bn);
    };
    push(OSSL_PKEY_PARAM_RSA_N, k.n);
    push(OSSL_PKEY_PARAM_RSA_E, k.e);
    if (withPrivate) push(OSSL_PKEY_PARAM_RSA_D, k.d);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // withPrivate selects a key pair, so that decryption can use d; otherwise the key is public
    // only.
    EVP_PKEY_fromdata(ctx, &key, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    for (BIGNUM *bn : keep) BN_clear_free(bn);
    OSSL_PARAM_BLD_free(build);
    return Pkey(key);
}

// EVP's PKCS#1 v1.5 check. OpenSSL knows no DigestInfo for SM3: that one is
// checked on the recovered block, against the DER of OID 1.2.156.10197.1.401.
bool evpRsaVerify(const RsaParts &k, const char *md, const Bytes &digest, const Bytes &signature) {
    Pkey key = rsaKey(k, false);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    const bool sm3 = std::string(md) == "SM3";
    EVP_PKEY_verify_recover_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    // For SM3 no digest is set, so verify_recover returns the whole DigestInfo. For the others,
    // setting the MD makes EVP strip it, and the comparison is with the bare digest.
    EVP_MD *m = sm3 ? nullptr : EVP_MD_fetch(nullptr, md, nullptr);
    if (m) EVP_PKEY_CTX_set_signature_md(ctx, m);
    // A PKCS#1 block recovered from a signature can be no longer than the signature, so this size
    // is enough.
    Bytes recovered(signature.size());
    size_t n = recovered.size();
    const bool ok = EVP_PKEY_verify_recover(ctx, recovered.data(), &n, signature.data(), signature.size()) == 1;
    recovered.resize(n);
    EVP_MD_free(m);
    EVP_PKEY_CTX_free(ctx);
    if (!sm3) return ok && recovered == digest;
    // The DigestInfo prefix is 18 bytes, so the recovered block must be those bytes followed by
    // the 32-byte SM3 digest.
    return ok && recovered == cat({hex("30 30 30 0C 06 08 2A 81 1C CF 55 01 83 11 05 00 04 20"), digest});
}

// PKCS#1 v1.5 encryption to n || e with EVP.
Bytes evpRsaEncrypt(const RsaParts &k, const Bytes &message) {
    Pkey key = rsaKey(k, false);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    // The ciphertext is exactly modulus-sized, 128 bytes for a 1024-bit n. EXPECT_EQ records a
    // failure but the function still returns the buffer.
    Bytes out(k.n.size());
    size_t n = out.size();
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx, out.data(), &n, message.data(), message.size()));
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// Uses the private exponent from rsaKey(k, true). The output shrinks from modulus size to the
// recovered message length.
Bytes evpRsaDecrypt(const RsaParts &k, const Bytes &cipher) {
    Pkey key = rsaKey(k, true);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes out(k.n.size());
    size_t n = out.size();
    EXPECT_EQ(1, EVP_PKEY_decrypt(ctx, out.data(), &n, cipher.data(), cipher.size()));
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

TEST_F(TokenCiphers, RsaEnvelopeAndSessionKeysUnderIt) {
    // The signing pair, and an external pair to import as the encryption pair.
    Reply r = send(token, case4(kCla, 0x54, 0, 0, cat({ids(s), be16(1024)}), 0));
    ASSERT_EQ(0x9000, r.sw);
    RsaParts signing;
    signing.n.assign(r.data.begin(), r.data.begin() + 128);
    signing.e.assign(r.data.begin() + 128, r.data.end());
    // 0xF1 returns an external pair in the layout that splitRsa reads.
    r = send(token, case4(kCla, 0xF1, 0, 0, be16(1024), 0));
    ASSERT_EQ(0x9000, r.sw);
    const Bytes wire = r.data;
    const RsaParts pair = splitRsa(wire, 1024);

    // The envelope: a session key for the signing key, the pair SM4-ECB under it (zeros to whole blocks).
    const Bytes sessionKey = hex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    Bytes padded = wire;
    // The wire pair is zero-padded up to whole SM4 blocks: 580 bytes round up to 592.
    padded.resize((wire.size() + 15) / 16 * 16, 0);
    const Bytes wrapped = evpRsaEncrypt(signing, sessionKey);
    const Bytes sealed = evpSm4("SM4-ECB", true, sessionKey, {}, padded);
    // The envelope is ids, algorithm 0x401, the RSA-wrapped session key with its 32-bit length,
    // the bit length, then the sealed pair with its 32-bit length.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x56, 0, 0,
                                         cat({ids(s), be32(0x401), be32(static_cast<uint32_t>(wrapped.size())), wrapped,
                                              be32(1024), be32(static_cast<uint32_t>(sealed.size())), sealed})))
                          .sw);
    // Exporting the encryption public key (0x88, P1 0) gives bits, n and e of the imported pair,
    // so the import took that pair.
    EXPECT_EQ(cat({be32(1024), pair.n, pair.e}), send(token, case4(kCla, 0x88, 0, 0, ids(s), 0)).data);

    // A session key wrapped for the imported pair (80 A0, RSA form) ...
    const Bytes wrappedSession = evpRsaEncrypt(pair, kKey);
    r = send(token, case3(kCla, 0xA0, 0, 0,
                           cat({ids(s), be32(0x401), be32(static_cast<uint32_t>(wrappedSession.size())), wrappedSession})));
    ASSERT_EQ(0x9000, r.sw);
    const Bytes handle = r.data;
    // ... handed out again under the external pair's public key (80 5C).
    r = send(token, case4(kCla, 0x5C, 0, 0, cat({ids(s), handle, be32(1024), pair.n, pair.e}), 128));
    ASSERT_EQ(0x9000, r.sw);
    // Decrypting with the pair's own d yields kKey. The token therefore unwrapped the key with the
    // imported pair and wrapped the same key again.
    EXPECT_EQ(kKey, evpRsaDecrypt(pair, r.data));
}

TEST_F(TokenCiphers, RsaKeysSignaturesAndRawOperations) {
    // An external pair: the host's layout, and a pair EVP accepts.
    Reply r = send(token, case4(kCla, 0x52, 0, 0, be16(1024), 9 * 128 + 4));
    ASSERT_EQ(0x9000, r.sw);
    ASSERT_EQ(580u, r.data.size());
    const RsaParts ext = splitRsa(r.data, 1024);
    // A first byte of zero keeps the 128-byte input below any 128-byte modulus whose first byte is
    // nonzero, as a raw RSA operation requires.
    const Bytes input = cat({Bytes(1, 0), Bytes(127, 0x42)});
    // The raw public operation (0x60) takes bits, n, e, a 32-bit length and the input.
    const Reply pub = send(token, case3(kCla, 0x60, 0, 0, cat({be32(1024), ext.n, ext.e, be32(128), input})));
    ASSERT_EQ(0x9000, pub.sw);
    // The raw private operation (0x62) takes the whole 580-byte wire key, and applying it to the
    // public result returns the input.
    const Reply back = send(token, case3(kCla, 0x62, 0, 0, cat({be32(1024), r.data, be32(128), pub.data})));
    EXPECT_EQ(input, back.data);

    // The container's signing pair: PKCS#1 v1.5 signatures EVP verifies.
    r = send(token, case4(kCla, 0x54, 0, 0, cat({ids(s), be16(1024)}), 0));
    ASSERT_EQ(0x9000, r.sw);
    // The 132 bytes are a 128-byte n and a 4-byte e.
    ASSERT_EQ(132u, r.data.size());
    RsaParts key;
    key.n.assign(r.data.begin(), r.data.begin() + 128);
    key.e.assign(r.data.begin() + 128, r.data.end());
    // The signing public key (0x88, P1 1) is the same n || e with the bit length in front.
    EXPECT_EQ(cat({be32(1024), r.data}), send(token, case4(kCla, 0x88, 1, 0, ids(s), 0)).data);
    const Bytes message = bytesOf("signed with RSA");
    struct Case {
        uint8_t code;
        const char *evp;
    };
    for (const Case &c : {Case{1, "SM3"}, Case{2, "SHA1"}, Case{3, "SHA256"}}) {
        SCOPED_TRACE(c.evp);
        const Bytes digest = evpDigest(c.evp, message);
        // With P1 1 the token hashes the message with the P2 code and then signs. With P1 2 it
        // signs a ready digest.
        const Reply hashed = send(token, case3(kCla, 0x58, 1, c.code, cat({ids(s), message})));
        ASSERT_EQ(0x9000, hashed.sw);
        EXPECT_TRUE(evpRsaVerify(key, c.evp, digest, hashed.data));
        const Reply ready = send(token, case4(kCla, 0x58, 2, c.code, cat({ids(s), digest}), 0));
        EXPECT_EQ(hashed.data, ready.data);  // PKCS#1 v1.5 is deterministic
        // Verification (0x5E) takes bits, n, e, a 32-bit message length and the message, then a
        // 16-bit signature length and the signature.
        const Bytes verify = cat({be32(1024), key.n, key.e, be32(static_cast<uint32_t>(message.size())), message,
                                  be16(128), hashed.data});
        EXPECT_EQ(0x9000, send(token, case3(kCla, 0x5E, 1, c.code, verify)).sw);
        Bytes wrong = verify;
        // The last byte of the data is the end of the signature, so one bit of the signature
        // changes and verification gets 0x6A98.
        wrong.back() ^= 1;
        EXPECT_EQ(0x6A98, send(token, case3(kCla, 0x5E, 1, c.code, wrong)).sw);
    }
    // Hash code 4 is refused here, as it is for the plain digest.
    EXPECT_EQ(0x6A9D, send(token, case3(kCla, 0x58, 1, 4, cat({ids(s), message}))).sw);

    // A session key for the external pair's public key.
    r = send(token, case3(kCla, 0x5A, 0, 0, cat({ids(s), be32(0x401), be32(1024), ext.n, ext.e})));
    ASSERT_EQ(0x9000, r.sw);
    ASSERT_EQ(2u + 128, r.data.size());
    Pkey extKey = rsaKey(ext, true);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, extKey.get(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes sessionKey(128);
    size_t n = sessionKey.size();
    // The ciphertext starts after the handle, at offset 2.
    ASSERT_EQ(1, EVP_PKEY_decrypt(ctx, sessionKey.data(), &n, r.data.data() + 2, 128));
    EVP_PKEY_CTX_free(ctx);
    sessionKey.resize(n);
    ASSERT_EQ(16u, sessionKey.size());
    // The handle is the reply's first two bytes, so ref2 addresses the new session key.
    const Bytes ref2 = cat({ids(s), Bytes(r.data.begin(), r.data.begin() + 2)});
    // ECB with no IV and padding 0: one 16-byte block of sevens gives a ciphertext comparable with
    // EVP under the recovered key.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xA4, 0, 0, cat({ref2, be32(0x401), be16(0), be32(0), be32(0), be16(0)}))).sw);
    EXPECT_EQ(evpSm4("SM4-ECB", true, sessionKey, {}, Bytes(16, 7)),
              send(token, case4(kCla, 0xA6, 0, 0, cat({ref2, Bytes(16, 7)}), 0)).data);
}

}  // namespace
