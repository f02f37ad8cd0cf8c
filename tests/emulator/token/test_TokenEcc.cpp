// SM2 on the emulated token against OpenSSL's own SM2: signatures the token
// makes verify with EVP, ciphertexts cross both ways, and two tokens reach
// one key by agreement.
#include "tests/emulator/token/TokenTestSupport.h"

namespace {

using namespace tokentest;
using bvemu::token::AgreementReplies;
using bvemu::token::ImportOrder;

// SM2 points, scalars and blobs in these commands are led by this 32-bit bit-length field of 256.
const Bytes kBits = be32(256);

// The cipher blob's parts: bits, C1 || C3 || C2.
Bytes blobToRaw(const Bytes &blob) {
    EXPECT_GE(blob.size(), 4u + 64 + 32 + 4);
    const uint32_t n = readBe32(blob, 100);
    EXPECT_EQ(blob.size(), 104u + n);
    return cat({Bytes(blob.begin() + 4, blob.begin() + 100), Bytes(blob.begin() + 104, blob.end())});
}
// This is the inverse of blobToRaw without the bits word; raw must hold at least the 96 bytes of
// C1 and C3.
Bytes rawToBlobFields(const Bytes &raw) {
    return cat({Bytes(raw.begin(), raw.begin() + 96), be32(static_cast<uint32_t>(raw.size() - 96)),
                Bytes(raw.begin() + 96, raw.end())});
}

// Each test starts with a session whose container has a generated SM2 pair; point is its 64-byte
// public key.
class TokenEcc : public ::testing::Test {
protected:
    void SetUp() override {
        s = openSession(token);
        point = generateSm2(token, s);
        ASSERT_EQ(64u, point.size());
    }
    SkfToken token;
    Session s;
    Bytes point;
};

TEST_F(TokenEcc, SignaturesVerifyWithEvp) {
    const Bytes message = bytesOf("a message to sign");
    const Bytes id = bytesOf("ALICE@EXAMPLE");
    // The reply is 68 bytes: bits followed by r || s.
    Reply r = send(token, case4(kCla, 0x74, 1, 0, cat({ids(s), be32(static_cast<uint32_t>(id.size())), id, message}), 0));
    ASSERT_EQ(0x9000, r.sw);
    ASSERT_EQ(68u, r.data.size());
    EXPECT_EQ(kBits, Bytes(r.data.begin(), r.data.begin() + 4));
    const Bytes rs(r.data.begin() + 4, r.data.end());
    EXPECT_TRUE(evpVerifyMessage(point, id, message, rs));
    // The same signature fails under another identity, so the identity enters the signed hash.
    EXPECT_FALSE(evpVerifyMessage(point, bytesOf("BOB"), message, rs));

    // An empty identity is the default one.
    r = send(token, case4(kCla, 0x74, 1, 0, cat({ids(s), be32(0), message}), 0));
    // An identity length of 0 gives the same result as the standard default identity.
    EXPECT_TRUE(evpVerifyMessage(point, bytesOf("1234567812345678"), message, Bytes(r.data.begin() + 4, r.data.end())));

    // A ready digest.
    const Bytes digest = evpDigest("SM3", message);
    r = send(token, case4(kCla, 0x74, 2, 0, cat({ids(s), digest}), 0));
    ASSERT_EQ(0x9000, r.sw);
    EXPECT_TRUE(evpVerifyDigest(point, digest, Bytes(r.data.begin() + 4, r.data.end())));
    // With P1 2 the digest must be exactly 32 bytes; 31 bytes get 0x6700.
    EXPECT_EQ(0x6700, send(token, case4(kCla, 0x74, 2, 0, cat({ids(s), Bytes(31, 1)}), 0)).sw);
    // P1 3 is not a signing mode and is refused with 0x6A86.
    EXPECT_EQ(0x6A86, send(token, case4(kCla, 0x74, 3, 0, cat({ids(s), digest}), 0)).sw);
}

TEST_F(TokenEcc, TheTokenVerifiesEvpSignatures) {
    Bytes scalar, other;
    evpSm2Pair(&scalar, &other);
    const Bytes digest = evpDigest("SM3", bytesOf("signed elsewhere"));
    Pkey key = sm2Key(other, scalar);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    EVP_PKEY_sign_init(ctx);
    // Eighty bytes leave room for the DER SEQUENCE of two integers of up to 33 bytes.
    Bytes der(80);
    size_t n = der.size();
    ASSERT_EQ(1, EVP_PKEY_sign(ctx, der.data(), &n, digest.data(), digest.size()));
    EVP_PKEY_CTX_free(ctx);
    ECDSA_SIG *sig = nullptr;
    const unsigned char *at = der.data();
    sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(n));
    Bytes rs(64);
    // r and s are left-padded to 32 bytes each, the fixed-width form the token takes.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32);
    ECDSA_SIG_free(sig);

    // Verification (0x76) takes bits, point, a 32-bit digest length, the digest, then r || s.
    EXPECT_EQ(0x9000, send(token, case3(kCla, 0x76, 0, 0, cat({kBits, other, be32(32), digest, rs}))).sw);
    // One bit of r changes, and verification gets 0x6A98.
    rs[10] ^= 0x01;
    EXPECT_EQ(0x6A98, send(token, case3(kCla, 0x76, 0, 0, cat({kBits, other, be32(32), digest, rs}))).sw);
}

TEST_F(TokenEcc, ExternalKeysSignAndDecrypt) {
    Bytes scalar, other;
    evpSm2Pair(&scalar, &other);
    const Bytes digest = evpDigest("SM3", bytesOf("x"));
    // Both instructions sign a digest with an external scalar. Their reply is r || s with no
    // bit-length word, which is why it goes straight to evpVerifyDigest.
    for (uint8_t ins : {0x7E, 0xF4}) {
        const Reply r = send(token, case4(kCla, ins, 0, 0, cat({kBits, scalar, be32(32), digest}), 0));
        ASSERT_EQ(0x9000, r.sw) << int(ins);
        EXPECT_TRUE(evpVerifyDigest(other, digest, r.data)) << int(ins);
    }
    // The first form takes a key of another width; the second only 32 bytes.
    const Bytes wide = cat({Bytes(8, 0), scalar});
    EXPECT_EQ(0x9000, send(token, case4(kCla, 0x7E, 0, 0, cat({kBits, wide, be32(32), digest}), 0)).sw);
    EXPECT_EQ(0x6700, send(token, case4(kCla, 0xF4, 0, 0, cat({kBits, wide, be32(32), digest}), 0)).sw);

    const Bytes secret = bytesOf("sixteen byte key");
    // evpSm2Encrypt returns raw C1 || C3 || C2; rawToBlobFields turns it into the blob layout the
    // commands take.
    const Bytes raw = evpSm2Encrypt(other, secret);
    for (uint8_t ins : {0x7C, 0xF2}) {
        const Reply r = send(token, case4(kCla, ins, 0, 0, cat({kBits, scalar, rawToBlobFields(raw)}), 0));
        ASSERT_EQ(0x9000, r.sw) << int(ins);
        EXPECT_EQ(cat({be32(16), secret}), r.data) << int(ins);
    }
    // The wider scalar is accepted for decryption too.
    EXPECT_EQ(0x9000, send(token, case4(kCla, 0x7C, 0, 0, cat({kBits, wide, rawToBlobFields(raw)}), 0)).sw);
    Bytes spoilt = raw;
    spoilt[70] ^= 1;  // the hash
    // The corrupted hash makes decryption refuse with 0x6A9B; it returns no plaintext.
    EXPECT_EQ(0x6A9B, send(token, case4(kCla, 0x7C, 0, 0, cat({kBits, scalar, rawToBlobFields(spoilt)}), 0)).sw);

    // The token's ciphertext opens with EVP.
    const Reply sealed = send(token, case4(kCla, 0x7A, 0, 0, cat({kBits, other, be32(16), secret}), 0));
    ASSERT_EQ(0x9000, sealed.sw);
    Bytes opened;
    ASSERT_TRUE(evpSm2Decrypt(other, scalar, blobToRaw(sealed.data), &opened));
    EXPECT_EQ(secret, opened);
}

TEST_F(TokenEcc, ExternalKeyPairIsAWorkingPair) {
    const Reply r = send(token, case4(kCla, 0xF3, 0, 0, be16(256), 0));
    ASSERT_EQ(0x9000, r.sw);
    // The 96 bytes are the 64-byte public point followed by the 32-byte scalar.
    ASSERT_EQ(96u, r.data.size());
    const Bytes xy(r.data.begin(), r.data.begin() + 64);
    const Bytes d(r.data.begin() + 64, r.data.end());
    const Bytes raw = evpSm2Encrypt(xy, bytesOf("pair check"));
    Bytes opened;
    // An EVP round trip shows that the scalar belongs to the point.
    ASSERT_TRUE(evpSm2Decrypt(xy, d, raw, &opened));
    EXPECT_EQ(bytesOf("pair check"), opened);
}

TEST_F(TokenEcc, ExportedSessionKeyOpensWithEvpAndEncryptsOnTheToken) {
    Bytes scalar, other;
    evpSm2Pair(&scalar, &other);
    // The data is ids, bits, the recipient point and the session key's algorithm. The reply is the
    // SM2 blob followed by the 2-byte handle.
    const Reply r = send(token, case4(kCla, 0x78, 0, 0, cat({ids(s), be32(256), other, be32(0x401)}), 0));
    ASSERT_EQ(0x9000, r.sw);
    const Bytes blob(r.data.begin(), r.data.end() - 2);
    const Bytes handle(r.data.end() - 2, r.data.end());
    Bytes key;
    ASSERT_TRUE(evpSm2Decrypt(other, scalar, blobToRaw(blob), &key));
    ASSERT_EQ(16u, key.size());

    const Bytes ref = cat({ids(s), handle});
    // ECB with padding word 1, so the 20-byte text encrypts to 32 bytes, matching EVP with
    // padding.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xA4, 0, 0, cat({ref, be32(0x401), be16(0), be32(1), be32(0), be16(0)})))
                          .sw);
    const Bytes plain = bytesOf("twenty bytes of text");
    const Reply enc = send(token, case4(kCla, 0xA6, 0, 0, cat({ref, plain}), 0));
    EXPECT_EQ(evpSm4("SM4-ECB", true, key, {}, plain, true), enc.data);

    // 80 80: the same key again under another public key.
    const Reply again = send(token, case4(kCla, 0x80, 0, 0, cat({ids(s), handle, be32(256), point}), 0));
    ASSERT_EQ(0x9000, again.sw);
    // Handle 7777 names no session key, and the token answers 0x6A8C.
    EXPECT_EQ(0x6A8C, send(token, case4(kCla, 0x80, 0, 0, cat({ids(s), hex("7777"), be32(256), point}), 0)).sw);
    // The bit length stands before the key, the session key's algorithm after it.
    EXPECT_NE(0x9000, send(token, case4(kCla, 0x78, 0, 0, cat({ids(s), be32(0x401), other, be32(256)}), 0)).sw);
}

TEST_F(TokenEcc, PublicKeysAndTheUserPin) {
    EXPECT_EQ(cat({kBits, point}), send(token, case4(kCla, 0x88, 1, 0, ids(s), 0)).data);
    // The container has a signing pair only, so asking for the encryption key (P1 0) gets 0x6A95.
    EXPECT_EQ(0x6A95, send(token, case4(kCla, 0x88, 0, 0, ids(s), 0)).sw);  // no encryption pair
    // After 0x1C on the session's application, the 0x70 and 0x74 commands below both get 0x6982.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x1C, 0, 0, be16(s.app))).sw);
    EXPECT_EQ(0x6982, send(token, case4(kCla, 0x70, 0, 0, cat({ids(s), kBits}), 0)).sw);
    EXPECT_EQ(0x6982, send(token, case4(kCla, 0x74, 2, 0, cat({ids(s), Bytes(32)}), 0)).sw);
}

// An encryption pair enveloped for the container's signing key.
struct Envelope {
    // scalar and point are the imported pair. wrapped is the SM2 ciphertext of the session key.
    // encryptedPrivate is the sealed scalar.
    Bytes scalar, point, wrapped, encryptedPrivate;
};

Envelope envelopeFor(const Bytes &signingPoint) {
    Envelope e;
    evpSm2Pair(&e.scalar, &e.point);
    const Bytes sessionKey = hex("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    e.wrapped = evpSm2Encrypt(signingPoint, sessionKey);
    // The 32-byte scalar is left-padded with 32 zeros to 64 bytes, a whole number of SM4 blocks,
    // so ECB needs no padding.
    e.encryptedPrivate = evpSm4("SM4-ECB", true, sessionKey, {}, cat({Bytes(32, 0), e.scalar}));
    return e;
}

// The head common to both import layouts: ids, the word 1, the symmetric algorithm 0x401 and the
// bit length.
Bytes importHead(const Session &s) { return cat({ids(s), be32(1), be32(0x401), be32(256)}); }

TEST_F(TokenEcc, ImportedPairInEitherSectionOrder) {
    const Envelope e = envelopeFor(point);
    // wrappedFirst puts the blob, then the public key, then the sealed private key. wrappedLast
    // reverses the sections, with the bits word after the point.
    const Bytes wrappedFirst =
        cat({importHead(s), rawToBlobFields(e.wrapped), kBits, e.point, be32(64), e.encryptedPrivate});
    const Bytes wrappedLast =
        cat({importHead(s), be32(64), e.encryptedPrivate, e.point, kBits, rawToBlobFields(e.wrapped)});
    for (const Bytes &data : {wrappedFirst, wrappedLast}) {
        ASSERT_EQ(0x9000, send(token, case3(kCla, 0x72, 0, 0, data)).sw);
        // Each import replaces the encryption pair, and exporting it (P1 0) shows e.point.
        EXPECT_EQ(cat({kBits, e.point}), send(token, case4(kCla, 0x88, 0, 0, ids(s), 0)).data);
    }
    // A public key that is not the private key's.
    Bytes other, otherPoint;
    evpSm2Pair(&other, &otherPoint);
    // The token checks that the sealed scalar belongs to the given point, and refuses a mismatch
    // with 0x6A80.
    EXPECT_EQ(0x6A80, send(token, case3(kCla, 0x72, 0, 0,
                                         cat({importHead(s), rawToBlobFields(e.wrapped), kBits, otherPoint, be32(64),
                                              e.encryptedPrivate})))
                          .sw);

    // This profile setting lasts for the rest of the test; with it, the reversed layout gets
    // 0x6700.
    token.withState([](bvemu::token::TokenState &state) { state.settings.profile.importOrder = ImportOrder::WrappedFirst; });
    EXPECT_EQ(0x6700, send(token, case3(kCla, 0x72, 0, 0, wrappedLast)).sw);

    // The imported pair unwraps session keys (80 A0, SM2 form).
    const Bytes key = hex("00112233445566778899AABBCCDDEEFF");
    const Bytes raw = evpSm2Encrypt(e.point, key);
    // The 32-bit length covers bits (4), the C2 length word (4) and the raw ciphertext, hence
    // raw.size() + 8.
    const Reply h = send(token, case3(kCla, 0xA0, 0, 0,
                                       cat({ids(s), be32(0x402), be32(static_cast<uint32_t>(raw.size() + 8)), kBits,
                                            rawToBlobFields(raw)})));
    ASSERT_EQ(0x9000, h.sw);
    const Bytes ref = cat({ids(s), h.data});
    const Bytes iv(16, 0x24);
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0xA4, 0, 0, cat({ref, be32(0x402), be16(16), iv, be32(0), be16(0)}))).sw);
    const Bytes plain(32, 0x61);
    // Thirty-two bytes are whole blocks, so CBC with no padding matches EVP's unpadded output.
    EXPECT_EQ(evpSm4("SM4-CBC", true, key, iv, plain), send(token, case4(kCla, 0xA6, 0, 0, cat({ref, plain}), 0)).data);
}

// ---- key agreement between two tokens ---------------------------------------------

class TokenAgreement : public ::testing::TestWithParam<AgreementReplies> {
protected:
    // Key field of a reply at `at`: bits then 64 bytes.
    static Bytes keyAt(const Bytes &reply, size_t at) {
        // The reply must hold at + 68 bytes: the bits word, then a 64-byte point.
        EXPECT_EQ(kBits, Bytes(reply.begin() + static_cast<long>(at), reply.begin() + static_cast<long>(at + 4)));
        return Bytes(reply.begin() + static_cast<long>(at + 4), reply.begin() + static_cast<long>(at + 68));
    }
};

TEST_P(TokenAgreement, TwoTokensReachOneKey) {
    // Double replies carry each token's own public key after its ephemeral key. The start reply is
    // then 68 + 68 + 4 = 140 bytes, against 68 + 4 = 72 for Single.
    const bool twoKeys = GetParam() == AgreementReplies::Double;
    SkfToken a, b;
    for (SkfToken *t : {&a, &b})
        t->withState([&](bvemu::token::TokenState &state) { state.settings.profile.agreementReplies = GetParam(); });
    const Session sa = openSession(a), sb = openSession(b);
    const Bytes pa = generateSm2(a, sa), pb = generateSm2(b, sb);
    const Bytes idA = bytesOf("initiator"), idB = bytesOf("responder");

    // A starts: its ephemeral key and an agreement handle.
    const Reply start = send(a, case4(kCla, 0x82, 0, 0, cat({ids(sa), be32(0x401), be32(9), idA}), 0));
    ASSERT_EQ(0x9000, start.sw);
    ASSERT_EQ(twoKeys ? 140u : 72u, start.data.size());
    const Bytes ra = keyAt(start.data, 0);
    if (twoKeys) {
        EXPECT_EQ(pa, keyAt(start.data, 68));
    }
    // The start reply ends in a 4-byte agreement handle, which A's finish command needs.
    const Bytes handle(start.data.end() - 4, start.data.end());

    // B answers with its ephemeral key and has its key.
    const Reply respond = send(b, case4(kCla, 0x84, 0, 0,
                                        cat({ids(sb), be32(0x401), kBits, pa, kBits, ra, be32(9), idB, be32(9), idA}),
                                        0));
    ASSERT_EQ(0x9000, respond.sw);
    // In Single form the 72 bytes are the ephemeral key (68), two zero bytes and the 2-byte
    // handle. In Double form the response is 138 bytes.
    ASSERT_EQ(twoKeys ? 138u : 72u, respond.data.size());
    const Bytes rb = keyAt(respond.data, 0);
    const Bytes handleB(respond.data.end() - 2, respond.data.end());
    if (!twoKeys) {
        EXPECT_EQ(hex("00 00"), Bytes(respond.data.end() - 4, respond.data.end() - 2));
    }

    // A finishes: its session key; the handle twice, for either reader.
    const Reply finish =
        send(a, case4(kCla, 0x86, 0, 0, cat({ids(sa), handle, kBits, pb, kBits, rb, be32(9), idB}), 4));
    ASSERT_EQ(0x9000, finish.sw);
    ASSERT_EQ(4u, finish.data.size());
    // Both copies of the session-key handle in the reply must be equal.
    EXPECT_EQ(Bytes(finish.data.begin(), finish.data.begin() + 2), Bytes(finish.data.begin() + 2, finish.data.end()));
    const Bytes handleA(finish.data.begin(), finish.data.begin() + 2);
    // Finishing again with the same agreement handle gets 0x6A88, so a finish can use a handle
    // once.
    EXPECT_EQ(0x6A88, send(a, case4(kCla, 0x86, 0, 0, cat({ids(sa), handle, kBits, pb, kBits, rb, be32(9), idB}), 4)).sw);

    // A encrypts, B decrypts.
    const Bytes iv(16, 0x11);
    const Bytes refA = cat({ids(sa), handleA}), refB = cat({ids(sb), handleB});
    // A encrypts and B decrypts, both with CBC, this IV and padding word 1. B's decryption init
    // has one more 16-bit field than A's.
    ASSERT_EQ(0x9000, send(a, case3(kCla, 0xA4, 0, 0, cat({refA, be32(0x402), be16(16), iv, be32(1), be32(0), be16(0)}))).sw);
    ASSERT_EQ(0x9000, send(b, case3(kCla, 0xAC, 0, 0,
                                     cat({refB, be32(0x402), be16(16), iv, be32(1), be32(0), be16(0), be16(0)})))
                          .sw);
    const Bytes message = bytesOf("agreed between the two tokens");
    const Reply cipher = send(a, case4(kCla, 0xA6, 0, 0, cat({refA, message}), 0));
    ASSERT_EQ(0x9000, cipher.sw);
    // Padding takes the 29-byte message to 32 bytes.
    EXPECT_EQ(32u, cipher.data.size());
    const Reply plain = send(b, case3(kCla, 0xAE, 0, 0, cat({refB, cipher.data})));
    ASSERT_EQ(0x9000, plain.sw);
    // B's plaintext equals the message only if both tokens derived the same SM4 key.
    EXPECT_EQ(message, plain.data);
}

// Each reply profile runs the same exchange.
INSTANTIATE_TEST_SUITE_P(Profiles, TokenAgreement,
                         ::testing::Values(AgreementReplies::Single, AgreementReplies::Double));

}  // namespace
