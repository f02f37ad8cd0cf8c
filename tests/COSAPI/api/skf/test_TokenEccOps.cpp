// The SM2 operations on the tokens of the key transports (USB key, UART
// bridge, BV206 disk) and on the SPI and serial tokens: key pairs and
// envelopes, public keys, signatures, session keys exported under a public
// key, key agreement between two emulated tokens, and encryption with keys
// the caller gives. What the token computes is checked with raw EVP; the
// replies the host must read strictly are given to the token to answer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/transport/COSReturnCode.h"
#include "tests/COSAPI/api/skf/TokenOps.h"

namespace {

using namespace skftest;
using namespace cosapi::skf;

// Sixteen identity bytes for the sponsor. They equal the identity the token falls back to when a
// signature is asked for with an empty identity, which is why that signature verifies against
// these bytes.
const Bytes kSponsorId = bytesOf("1234567812345678");
// The responder's identity differs in content and length from the sponsor's, so the key agreement
// below would fail if the two identities were swapped.
const Bytes kResponderId = bytesOf("responder-id");

// The fixture is parameterised by binding, so every test runs once per token transport in the
// three instantiations at the end. The rig, the api, the handle h() and the context c() come from
// TokenSuite.
class TokenEccOps : public TokenSuite {
protected:
    // A signing key pair made by the token in the session's container.
    Bytes newSigningPoint(const ApiSession &s) {
        // Sixty-four bytes hold x then y for a 256-bit curve. EXPECT_EQ rather than ASSERT lets a
        // failed generation still return the buffer, so the caller's own checks report the
        // mismatch.
        Bytes point(64);
        size_t length = point.size();
        EXPECT_EQ(COSAPI_OK, api().genECCKeyPair(h(), c(), s.app, s.container, 256, point.data(), &length));
        return point;
    }
};

// ---- key pairs and public keys ---------------------------------------------------------

TEST_P(TokenEccOps, KeyPairsAndEnvelopesInBothSectionOrders) {
    // This opens the test's container. The key pair it gets later is the container's signing key,
    // and that key wraps the envelopes below.
    const ApiSession s = openSecondContainer(*rig);
    // forget clears the record of sent commands, so the single command checked next is the
    // key-pair command alone.
    rig->forget();
    const Bytes signing = newSigningPoint(s);
    ASSERT_EQ(1u, sent().size());
    // The header is INS 70 with a three-byte extended Lc of 8. The data is app and container as
    // two-byte fields, then be32(256), and the command ends with a two-byte 00 00.
    EXPECT_EQ(hex("80 70 00 00 00 00 08 00 01 00 02 00 00 01 00 00 00"), sent()[0]);
    Bytes point(64);
    // Replies one byte short of the 64-byte point, and one byte over it, are both refused. The
    // caller's length stays at the 64 it offered, so a reply must be exactly the point.
    for (size_t n : {63u, 65u}) {
        size_t length = point.size();
        answerNext(*rig, 0x70, counting(n));
        EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
                  api().genECCKeyPair(h(), c(), s.app, s.container, 256, point.data(), &length))
            << n;
        EXPECT_EQ(64u, length) << n;
    }

    // An envelope: the private scalar under an SM4 key, that key under the
    // container's signing key, the public key in clear.
    for (bool second : {false, true}) {
        Bytes scalar, pub;
        evpSm2Pair(&scalar, &pub);
        // Each pass uses a different SM4 key, so the second pass cannot pass by reusing the first
        // pass's envelope.
        const Bytes key = counting(16, second ? 0x40 : 0x20);
        const Bytes wrapped = evpSm2Encrypt(signing, key);
        // An SM2 ciphertext of the 16-byte key is 64 point bytes, 32 hash bytes and 16 cipher
        // bytes, 112 in all.
        ASSERT_EQ(112u, wrapped.size());
        // The 32-byte scalar is padded on the left with 32 zero bytes to a 64-byte field before
        // SM4-ECB. The encrypted part is therefore 64 bytes, matching the be32(64) sent before it.
        const Bytes encrypted = evpSm4("SM4-ECB", true, key, {}, cat({Bytes(32, 0), scalar}));
        // The shared head is app, container, the argument 1 as four bytes, the SGD_SM4_ECB
        // algorithm identifier (0x401) and be32(256): 16 bytes.
        const Bytes head = hex("00 01 00 02 00 00 00 01 00 00 04 01 00 00 01 00");
        // On the wire the wrapped key gets a be32(16) length inserted between its 96 bytes of
        // point and hash and its 16 cipher bytes, making a 116-byte field.
        const Bytes wrappedField = cat({part(wrapped, 0, 96), hex("00 00 00 10"), part(wrapped, 96, 16)});
        rig->forget();
        // The two forms take their arguments in different orders and send the sections in those
        // orders. Both come to an Lc of 0x10C: 16 + 116 + 4 + 64 + 4 + 64 = 268.
        if (second) {
            ASSERT_EQ(COSAPI_OK, api().importECCKeyPair_v2(h(), c(), s.app, s.container, 1, SGD_SM4_ECB, 256,
                                                           encrypted.data(), encrypted.size(), pub.data(), pub.size(),
                                                           256, wrapped.data(), wrapped.size()));
            // In the second form the encrypted private key comes right after the head and the
            // wrapped key comes last. Neither form ends with the 00 00 that other commands here
            // carry.
            EXPECT_EQ(cat({hex("80 72 00 00 00 01 0C"), head, be32(64), encrypted, pub, be32(256), wrappedField}),
                      sent().back());
        } else {
            ASSERT_EQ(COSAPI_OK, api().importECCKeyPair(h(), c(), s.app, s.container, 1, SGD_SM4_ECB, 256,
                                                        wrapped.data(), wrapped.size(), 256, pub.data(), pub.size(),
                                                        encrypted.data(), encrypted.size()));
            EXPECT_EQ(cat({hex("80 72 00 00 00 01 0C"), head, wrappedField, be32(256), pub, be32(64), encrypted}),
                      sent().back());
        }
        // The token opened the envelope: its encryption key is the pair's.
        unsigned char kind = 0xEE;
        uint32_t bits = 0;
        size_t length = point.size();
        // The fifth argument 0 asks for the encryption key, and it goes out as P1 00. The imported
        // pair lands there, not in the signing slot.
        ASSERT_EQ(COSAPI_OK,
                  api().exportPublicKey(h(), c(), s.app, s.container, 0, &kind, &bits, point.data(), &length));
        EXPECT_EQ(pub, point) << second;
        // Kind 1 marks an ECC key, judged from the 64-byte length at 256 bits; see the next test.
        EXPECT_EQ(1, kind);
        EXPECT_EQ(hex("80 88 00 00 00 00 04 00 01 00 02 00 00"), sent().back());
    }

    // A wrapped key too short for its point and hash is not sent.
    rig->forget();
    // Ninety-five bytes are one short of the 64-byte point plus 32-byte hash every wrapped key
    // must at least hold. Both forms check this before building a command.
    const Bytes shortWrapped(95, 1);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().importECCKeyPair(h(), c(), s.app, s.container, 1, SGD_SM4_ECB, 256,
                                                         shortWrapped.data(), shortWrapped.size(), 256,
                                                         signing.data(), 64, signing.data(), 32));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().importECCKeyPair_v2(h(), c(), s.app, s.container, 1, SGD_SM4_ECB, 256,
                                                            signing.data(), 32, signing.data(), 64, 256,
                                                            shortWrapped.data(), shortWrapped.size()));
    EXPECT_TRUE(sent().empty());
}

// The reply is a four-byte bit length followed by key bytes. The kind or type is chosen from how
// many bytes follow: 64 at 256 bits (two coordinates of B/8) is ECC, and 260 at 2048 bits (256
// plus four) is RSA.
TEST_P(TokenEccOps, APublicKeysKindFollowsItsLength) {
    struct Case {
        const char *name;
        Bytes reply;
        // A status code of COSAPI_OK here means the key bytes are checked as well. Otherwise only
        // the kind and bit length are.
        uint32_t first;       // exportPublicKey's code
        unsigned char kind;   // and kind
        uint32_t second;      // exportPublicKey_v2's code
        uint32_t type;        // and type
        uint32_t bits;        // bit length after either
        size_t keyLength;
    };
    const std::vector<Case> cases = {
        {"ECC 256", cat({be32(256), counting(64)}), COSAPI_OK, 1, COSAPI_OK, SGD_SM2_1, 256, 64},
        {"RSA 2048", cat({be32(2048), counting(260)}), COSAPI_OK, 0, COSAPI_OK, SGD_RSA, 2048, 260},
        {"bare 16", cat({be32(16), counting(16)}), COSAPI_RECEIVE_DATA_INVALID, 0xEE, COSAPI_OK, SGD_ASYM3, 16, 16},
        {"32 bits, 8 bytes: ECC first", cat({be32(32), counting(8)}), COSAPI_OK, 1, COSAPI_OK, SGD_SM2_1, 32, 8},
        {"no kind", cat({be32(256), counting(70)}), COSAPI_RECEIVE_DATA_INVALID, 0xEE, COSAPI_RECEIVE_DATA_INVALID,
         0xEEEEEEEE, 256, 0},
        {"no bit length", hex("00 00 01"), COSAPI_RECEIVE_DATA_INVALID, 0xEE, COSAPI_RECEIVE_DATA_INVALID,
         0xEEEEEEEE, 0xEEEEEEEE, 0},
    };
    for (const Case &cs : cases) {
        Bytes out(300, 0xEE);
        size_t length = out.size();
        unsigned char kind = 0xEE;
        uint32_t bits = 0xEEEEEEEE;
        answerNext(*rig, 0x88, cs.reply);
        // Passing 1 as the key flag sends P1 01, as the expected command shows. App 1 and
        // container 2 are the two-byte fields 00 01 00 02.
        EXPECT_EQ(cs.first, api().exportPublicKey(h(), c(), 1, 2, 1, &kind, &bits, out.data(), &length)) << cs.name;
        EXPECT_EQ(cs.kind, kind) << cs.name;
        EXPECT_EQ(cs.bits, bits) << cs.name;
        if (cs.first == COSAPI_OK) {
            EXPECT_EQ(cs.keyLength, length) << cs.name;
            EXPECT_EQ(part(cs.reply, 4, cs.keyLength), part(out, 0, cs.keyLength)) << cs.name;
        }
        EXPECT_EQ(hex("80 88 01 00 00 00 04 00 01 00 02 00 00"), sent().back()) << cs.name;

        // type and bits are reset so that the second form must write both itself, not inherit the
        // first form's values.
        uint32_t type = 0xEEEEEEEE;
        bits = 0xEEEEEEEE;
        length = out.size();
        answerNext(*rig, 0x88, cs.reply);
        EXPECT_EQ(cs.second, api().exportPublicKey_v2(h(), c(), 1, 2, 1, &type, &bits, out.data(), &length))
            << cs.name;
        EXPECT_EQ(cs.type, type) << cs.name;
        EXPECT_EQ(cs.bits, bits) << cs.name;
    }
    // The kind and the bit length come before the buffer's room is judged.
    unsigned char kind = 0xEE;
    uint32_t bits = 0;
    Bytes out(64);
    // The buffer offers 63 of the 64 bytes needed. The call fails, leaves the length at 63 rather
    // than reporting the need, and has already written the kind and bits.
    size_t length = 63;
    answerNext(*rig, 0x88, cat({be32(256), counting(64)}));
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api().exportPublicKey(h(), c(), 1, 2, 1, &kind, &bits, out.data(), &length));
    EXPECT_EQ(63u, length);
    EXPECT_EQ(1, kind);
    EXPECT_EQ(256u, bits);
}

// The records' coordinate and key fields are 64 bytes each. A 256-bit value fills the first 32,
// and the other 32 are zeroed, not left at the 0xEE filler.
TEST_P(TokenEccOps, ExternalKeyPairsFillTheStartOfTheirFields) {
    _COSAPI_SKF_ECCPUBLICKEYBLOB publicKey;
    _COSAPI_SKF_ECCPRIVATEKEYBLOB privateKey;
    std::memset(&publicKey, 0xEE, sizeof(publicKey));
    std::memset(&privateKey, 0xEE, sizeof(privateKey));
    const Bytes reply = counting(96, 0x10);
    // The reply is x, y and the private scalar, 32 bytes each, with no bit-length prefix.
    answerNext(*rig, 0xF3, reply);
    ASSERT_EQ(COSAPI_OK, api().genExtECCKey(h(), c(), 256, &publicKey, &privateKey));
    // The data is just the bit length as a two-byte field (01 00 = 256), followed by 00 00.
    EXPECT_EQ(hex("80 F3 00 00 00 00 02 01 00 00 00"), sent().back());
    EXPECT_EQ(256u, publicKey.bitLen);
    EXPECT_EQ(cat({part(reply, 0, 32), Bytes(32, 0)}), Bytes(publicKey.xCoordinate, publicKey.xCoordinate + 64));
    EXPECT_EQ(cat({part(reply, 32, 32), Bytes(32, 0)}), Bytes(publicKey.yCoordinate, publicKey.yCoordinate + 64));
    EXPECT_EQ(256u, privateKey.bitLen);
    EXPECT_EQ(cat({part(reply, 64, 32), Bytes(32, 0)}), Bytes(privateKey.privateKey, privateKey.privateKey + 64));

    // A reply short of its three values leaves both records alone.
    std::memset(&publicKey, 0xEE, sizeof(publicKey));
    // One byte short of the three 32-byte values, the reply is refused before any field is
    // written, so bitLen keeps its filler.
    answerNext(*rig, 0xF3, counting(95));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().genExtECCKey(h(), c(), 256, &publicKey, &privateKey));
    EXPECT_EQ(0xEEEEEEEEu, publicKey.bitLen);

    // A pair the token made is a working pair.
    ASSERT_EQ(COSAPI_OK, api().genExtECCKey(h(), c(), 256, &publicKey, &privateKey));
    const Bytes point = cat({Bytes(publicKey.xCoordinate, publicKey.xCoordinate + 32),
                             Bytes(publicKey.yCoordinate, publicKey.yCoordinate + 32)});
    Bytes opened;
    ASSERT_TRUE(evpSm2Decrypt(point, Bytes(privateKey.privateKey, privateKey.privateKey + 32),
                              evpSm2Encrypt(point, bytesOf("pair")), &opened));
    EXPECT_EQ(bytesOf("pair"), opened);

    // No bit length, or one the records cannot hold: nothing is sent.
    rig->forget();
    // A bit length of 0 names no key, and 520 bits need 65 bytes, more than the 64-byte fields
    // hold. A null record has nowhere to go. All three are refused without a command.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().genExtECCKey(h(), c(), 0, &publicKey, &privateKey));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().genExtECCKey(h(), c(), 520, &publicKey, &privateKey));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().genExtECCKey(h(), c(), 256, nullptr, &privateKey));
    EXPECT_TRUE(sent().empty());
}

// ---- signatures ---------------------------------------------------------------------------

TEST_P(TokenEccOps, SignaturesVerifyWithEvpAndOnTheToken) {
    const ApiSession s = openSecondContainer(*rig);
    const Bytes point = newSigningPoint(s);
    const Bytes message = bytesOf("hello");
    uint32_t bits = 0;
    Bytes signature(64);
    size_t length = signature.size();
    // The identity goes out as a four-byte length and its bytes. The message carries no length
    // field of its own: Lc 0x1D = 4 + 4 + 16 + 5 covers it.
    ASSERT_EQ(COSAPI_OK, api().eccSignData(h(), c(), s.app, s.container, SKF_SIGN_WITH_ID, kSponsorId.data(),
                                           kSponsorId.size(), message.data(), message.size(), &bits,
                                           signature.data(), &length));
    // P1 01 marks signing with an identity. The closing 00 00 follows the message.
    EXPECT_EQ(cat({hex("80 74 01 00 00 00 1D 00 01 00 02 00 00 00 10"), kSponsorId, message, hex("00 00")}),
              sent().back());
    EXPECT_EQ(256u, bits);
    EXPECT_EQ(64u, length);
    EXPECT_TRUE(evpVerifyMessage(point, kSponsorId, message, signature));

    // An empty identity goes out as its length alone; the token signs with
    // the default one.
    ASSERT_EQ(COSAPI_OK, api().eccSignData(h(), c(), s.app, s.container, SKF_SIGN_WITH_ID, message.data(), 0,
                                           message.data(), message.size(), &bits, signature.data(), &length));
    EXPECT_EQ(cat({hex("80 74 01 00 00 00 0D 00 01 00 02 00 00 00 00"), message, hex("00 00")}), sent().back());
    EXPECT_TRUE(evpVerifyMessage(point, bytesOf("1234567812345678"), message, signature));

    // A digest: no identity is read, even a null one.
    const Bytes digest = evpDigest("SM3", message);
    // A digest signature goes out with P1 02, and the identity arguments are not looked at. Lc
    // 0x24 = 4 + 32 covers app, container and digest only.
    ASSERT_EQ(COSAPI_OK, api().eccSignData(h(), c(), s.app, s.container, SKF_SIGN_DIGEST, nullptr, 0, digest.data(),
                                           digest.size(), &bits, signature.data(), &length));
    EXPECT_EQ(cat({hex("80 74 02 00 00 00 24 00 01 00 02"), digest, hex("00 00")}), sent().back());
    EXPECT_TRUE(evpVerifyDigest(point, digest, signature));

    rig->forget();
    // Verification names no container: the public key travels in the command. Lc 0xA8 = 4 + 64 + 4
    // + 32 + 64 for bits, point, digest length, digest and signature, with no closing 00 00.
    ASSERT_EQ(COSAPI_OK, api().eccVerify(h(), c(), 256, point.data(), point.size(), digest.data(), digest.size(),
                                         signature.data(), signature.size()));
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(cat({hex("80 76 00 00 00 00 A8 00 00 01 00"), point, hex("00 00 00 20"), digest, signature}),
              sent()[0]);
    // Byte 40 lies in the s half of the 64-byte r‖s signature. Flipping one bit must make the
    // token's check fail with the asymmetric verify error.
    signature[40] ^= 0x01;
    EXPECT_EQ(COSAPI_ASYM_VERIFY_ERROR, api().eccVerify(h(), c(), 256, point.data(), point.size(), digest.data(),
                                                        digest.size(), signature.data(), signature.size()));

    // Refused before sending: unknown sign types, a digest that is not 32
    // bytes (where the class checks it), an identity missing.
    rig->forget();
    // Only 1 (with identity) and 2 (digest) are accepted as sign types. 0 and 3 are refused
    // locally.
    for (unsigned char type : {0, 3}) {
        EXPECT_EQ(COSAPI_ARGUMENTBAD, api().eccSignData(h(), c(), 1, 2, type, kSponsorId.data(), 16, digest.data(),
                                                        32, &bits, signature.data(), &length));
    }
    for (size_t n : {31u, 33u}) {
        // Some bindings do not check the digest length. For those the loop stops, since a 31- or
        // 33-byte digest would be sent.
        if (!rig->refusesShortDigestSignature()) break;
        const Bytes data(n, 1);
        EXPECT_EQ(COSAPI_ARGUMENTBAD, api().eccSignData(h(), c(), 1, 2, SKF_SIGN_DIGEST, nullptr, 0, data.data(),
                                                        n, &bits, signature.data(), &length));
    }
    // An identity signature with a null identity is refused even at length 0, although a non-null
    // empty identity was accepted above.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().eccSignData(h(), c(), 1, 2, SKF_SIGN_WITH_ID, nullptr, 0, message.data(),
                                                    message.size(), &bits, signature.data(), &length));
    EXPECT_TRUE(sent().empty());

    // Replies: the bit length first, then as much signature as it says.
    bits = 0;
    // A reply with a full bit length but only 63 signature bytes is refused after the bit length
    // has already been stored as 256.
    answerNext(*rig, 0x74, cat({be32(256), counting(63)}));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().eccSignData(h(), c(), 1, 2, SKF_SIGN_DIGEST, nullptr, 0,
                                                             digest.data(), 32, &bits, signature.data(), &length));
    EXPECT_EQ(256u, bits);
    bits = 7;
    // Three bytes hold no bit length, so bits keeps the 7 it had.
    answerNext(*rig, 0x74, hex("00 00 01"));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().eccSignData(h(), c(), 1, 2, SKF_SIGN_DIGEST, nullptr, 0,
                                                             digest.data(), 32, &bits, signature.data(), &length));
    EXPECT_EQ(7u, bits);
}

TEST_P(TokenEccOps, GivenPrivateKeysSignDigests) {
    Bytes scalar, point;
    evpSm2Pair(&scalar, &point);
    const Bytes digest = evpDigest("SM3", bytesOf("external"));
    for (bool second : {false, true}) {
        Bytes signature(64);
        size_t length = signature.size();
        rig->forget();
        // Both forms send the same body under different INS bytes, 7E and F4. Lc 0x48 = 4 + 32 + 4
        // + 32 covers bits, scalar, digest length and digest.
        ASSERT_EQ(COSAPI_OK, second ? api().extECCSign_v2(h(), c(), 256, scalar.data(), 32, digest.data(), 32,
                                                          signature.data(), &length)
                                    : api().extECCSign(h(), c(), 256, scalar.data(), 32, digest.data(), 32,
                                                       signature.data(), &length));
        EXPECT_EQ(cat({{0x80, static_cast<uint8_t>(second ? 0xF4 : 0x7E)}, hex("00 00 00 00 48 00 00 01 00"), scalar,
                       hex("00 00 00 20"), digest, hex("00 00")}),
                  sent().back());
        EXPECT_TRUE(evpVerifyDigest(point, digest, signature)) << second;
    }
    // The first form sends any key length, the second only B/8; a digest
    // is 32 bytes in both.
    const Bytes key33 = cat({{0x00}, scalar});
    Bytes signature(64);
    size_t length = signature.size();
    rig->forget();
    // The second form insists on exactly B/8 = 32 key bytes, so 33 is refused. A 31-byte digest is
    // refused by both forms.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().extECCSign_v2(h(), c(), 256, key33.data(), 33, digest.data(), 32,
                                                      signature.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().extECCSign(h(), c(), 256, scalar.data(), 32, digest.data(), 31,
                                                   signature.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().extECCSign_v2(h(), c(), 256, scalar.data(), 32, digest.data(), 31,
                                                      signature.data(), &length));
    EXPECT_TRUE(sent().empty());
    // The first form sends the 33 bytes as given: 7 header bytes plus 4 + 33 + 4 + 32 = 73 data
    // bytes plus 00 00. The token reads the padded key as the same scalar, so the signature still
    // verifies.
    ASSERT_EQ(COSAPI_OK, api().extECCSign(h(), c(), 256, key33.data(), 33, digest.data(), 32, signature.data(),
                                          &length));
    EXPECT_EQ(7u + 73u + 2u, sent().back().size());
    EXPECT_TRUE(evpVerifyDigest(point, digest, signature));

    // The signature is the first B/4 bytes of the reply.
    const Bytes seventy = counting(70);
    answerNext(*rig, 0x7E, seventy);
    length = signature.size();
    ASSERT_EQ(COSAPI_OK, api().extECCSign(h(), c(), 256, scalar.data(), 32, digest.data(), 32, signature.data(),
                                          &length));
    EXPECT_EQ(part(seventy, 0, 64), signature);
    answerNext(*rig, 0x7E, counting(63));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().extECCSign(h(), c(), 256, scalar.data(), 32, digest.data(), 32,
                                                            signature.data(), &length));
}

// Data given without its length's partner, or a bit length that names no
// signature, is refused before anything goes to the token: a zero bit length
// would ask for a signature of no bytes and report it as made.
TEST_P(TokenEccOps, SigningRefusesDataOrBitLengthsThatDoNotGoTogether) {
    const Bytes digest = counting(32, 0x22);
    Bytes signature(128);
    size_t length = signature.size();
    // Each row carries one fault. The second form's key length is set to bits / 8 so that its own
    // key-length rule does not refuse the row first. For 252 bits that is 31 bytes.
    const struct {
        const char *what;
        uint32_t bits;
        bool key;
        const unsigned char *hash;
        size_t *outLength;
    } cases[] = {
        {"no hash, its length given", 256, true, nullptr, &length},
        {"no key, its length given", 256, false, digest.data(), &length},
        {"a zero bit length", 0, true, digest.data(), &length},
        {"a bit length of no whole bytes", 252, true, digest.data(), &length},
        {"a bit length over the largest curve", kMaxEccBits + 8, true, digest.data(), &length},
        {"no length for the signature", 256, true, digest.data(), nullptr},
    };
    rig->forget();
    for (const auto &row : cases) {
        for (bool second : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (second ? " (second form)" : ""));
            // The second form wants a key of bits / 8 bytes: given so that only the row's own fault remains.
            const size_t keyLength = second && row.bits != 0 ? row.bits / 8 : 32;
            const Bytes key(keyLength, 0x11);
            const unsigned char *keyBytes = row.key ? key.data() : nullptr;
            EXPECT_EQ(COSAPI_ARGUMENTBAD,
                      second ? api().extECCSign_v2(h(), c(), row.bits, keyBytes, keyLength, row.hash, 32,
                                                   signature.data(), row.outLength)
                             : api().extECCSign(h(), c(), row.bits, keyBytes, keyLength, row.hash, 32,
                                                signature.data(), row.outLength));
        }
    }
    // A container's signature: no data with its length, or no place for the bit length.
    uint32_t bits = 0;
    // A null digest with a stated length of 32 is refused, and so is a null place for the bit
    // length.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().eccSignData(h(), c(), 1, 2, SKF_SIGN_DIGEST, nullptr, 0, nullptr, 32, &bits,
                                                    signature.data(), &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().eccSignData(h(), c(), 1, 2, SKF_SIGN_DIGEST, nullptr, 0, digest.data(), 32,
                                                    nullptr, signature.data(), &length));
    EXPECT_TRUE(sent().empty());
}

// ---- session keys under a public key ------------------------------------------------------

TEST_P(TokenEccOps, SessionKeysLeaveUnderTheCallersPublicKey) {
    const ApiSession s = openSecondContainer(*rig);
    Bytes scalar, point;
    evpSm2Pair(&scalar, &point);
    uint32_t bits = 0;
    unsigned short handle = 0;
    Bytes cipher(200);
    size_t length = cipher.size();
    rig->forget();
    // Lc 0x4C = 4 + 4 + 64 + 4 covers app and container, be32(256), the caller's point and the
    // algorithm identifier 0x401 that closes the data before 00 00.
    ASSERT_EQ(COSAPI_OK, api().eccExportSessionKey(h(), c(), s.app, s.container, 256, point.data(), point.size(),
                                                   SGD_SM4_ECB, &bits, cipher.data(), &length, &handle));
    EXPECT_EQ(cat({hex("80 78 00 00 00 00 4C 00 01 00 02 00 00 01 00"), point, hex("00 00 04 01 00 00")}),
              sent().back());
    EXPECT_EQ(256u, bits);
    // The caller receives point, hash and cipher, 64 + 32 + 16 = 112, without the token's
    // bit-length and cipher-length fields.
    ASSERT_EQ(112u, length);
    Bytes key;
    ASSERT_TRUE(evpSm2Decrypt(point, scalar, part(cipher, 0, 112), &key));
    ASSERT_EQ(16u, key.size());

    // The handle names that key on the token.
    ASSERT_EQ(COSAPI_OK,
              api().encryptInit(h(), c(), s.app, s.container, handle, SGD_SM4_ECB, nullptr, 0, 0, 0, nullptr, 0));
    const Bytes plain = counting(32, 0x33);
    Bytes out(32);
    length = out.size();
    ASSERT_EQ(COSAPI_OK,
              api().encrypt(h(), c(), s.app, s.container, handle, plain.data(), plain.size(), out.data(), &length));
    EXPECT_EQ(evpSm4("SM4-ECB", true, key, {}, plain), out);

    // The same key again, under another public key.
    Bytes scalar2, point2;
    evpSm2Pair(&scalar2, &point2);
    length = cipher.size();
    // The Ex form names an existing session key by handle and makes no new one. Lc 0x4A = 4 + 2 +
    // 4 + 64, with the handle as two bytes.
    ASSERT_EQ(COSAPI_OK, api().eccExportSessionKeyEx(h(), c(), s.app, s.container, handle, 256, point2.data(),
                                                     point2.size(), &bits, cipher.data(), &length));
    EXPECT_EQ(cat({hex("80 80 00 00 00 00 4A 00 01 00 02"), be16(handle), hex("00 00 01 00"), point2, hex("00 00")}),
              sent().back());
    Bytes again;
    ASSERT_TRUE(evpSm2Decrypt(point2, scalar2, part(cipher, 0, length), &again));
    EXPECT_EQ(key, again);
}

TEST_P(TokenEccOps, ExportRepliesAreCutByTheirOwnLengths) {
    const Bytes point = counting(64);
    // Reply layout: be32 bit length, 64 point bytes, 32 hash bytes, be32 cipher length, cipher.
    // The plain form appends a two-byte handle; the Ex reply below carries none.
    const Bytes blob = cat({be32(256), counting(64, 3), counting(32, 4), be32(16), counting(16, 5)});
    // These 112 bytes are what the caller should get: the reply's point, hash and cipher with both
    // length fields removed.
    const Bytes joined = cat({counting(64, 3), counting(32, 4), counting(16, 5)});
    uint32_t bits = 0;
    unsigned short handle = 0;
    Bytes cipher(200, 0xEE);
    size_t length = cipher.size();
    answerNext(*rig, 0x78, cat({blob, hex("00 07")}));
    ASSERT_EQ(COSAPI_OK, api().eccExportSessionKey(h(), c(), 1, 2, 256, point.data(), 64, SGD_SM4_ECB, &bits,
                                                   cipher.data(), &length, &handle));
    EXPECT_EQ(256u, bits);
    EXPECT_EQ(7, handle);
    ASSERT_EQ(112u, length);
    EXPECT_EQ(joined, part(cipher, 0, 112));
    // A size query still makes the key: the token answers, the handle comes back.
    bits = 0;
    handle = 0;
    // A null buffer with length 0 is a size query. The command still goes out, so the token still
    // makes a key, and its handle comes back with the 112-byte size.
    length = 0;
    answerNext(*rig, 0x78, cat({blob, hex("00 07")}));
    ASSERT_EQ(COSAPI_OK, api().eccExportSessionKey(h(), c(), 1, 2, 256, point.data(), 64, SGD_SM4_ECB, &bits,
                                                   nullptr, &length, &handle));
    EXPECT_EQ(112u, length);
    EXPECT_EQ(256u, bits);
    EXPECT_EQ(7, handle);
    length = cipher.size();
    answerNext(*rig, 0x80, blob);
    ASSERT_EQ(COSAPI_OK, api().eccExportSessionKeyEx(h(), c(), 1, 2, 3, 256, point.data(), 64, &bits, cipher.data(),
                                                     &length));
    EXPECT_EQ(112u, length);
    EXPECT_EQ(joined, part(cipher, 0, 112));

    // Point, hash and cipher lengths that do not fit the reply.
    const std::vector<std::pair<const char *, Bytes>> lies = {
        {"cipher one byte longer", cat({be32(256), counting(64), counting(32), be32(17), counting(16), hex("00 07")})},
        {"no handle", blob},
        {"half a handle", cat({blob, hex("00")})},
        {"huge bit length", cat({be32(0xFFFFFFF0), counting(100)})},
        {"huge cipher length", cat({be32(256), counting(64), counting(32), be32(0xFFFFFFFF), counting(16)})},
        {"no hash", cat({be32(256), counting(64), counting(20)})},
    };
    // On every refused reply the handle keeps its 0x5A5A marker and the length stays at the 200
    // offered, so nothing is written before the whole reply checks out.
    for (const auto &lie : lies) {
        handle = 0x5A5A;
        length = cipher.size();
        answerNext(*rig, 0x78, lie.second);
        EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
                  api().eccExportSessionKey(h(), c(), 1, 2, 256, point.data(), 64, SGD_SM4_ECB, &bits, cipher.data(),
                                            &length, &handle))
            << lie.first;
        EXPECT_EQ(0x5A5A, handle) << lie.first;
        EXPECT_EQ(200u, length) << lie.first;
    }
}

// ---- key agreement ----------------------------------------------------------------------

// The sponsor on one emulated token, the responder on another, both through
// the binding's class; the agreed keys must open each other's ciphertexts.
TEST_P(TokenEccOps, TwoTokensAgreeOnOneKey) {
    // A second rig of the same binding gives the responder its own emulated token, so the two keys
    // are agreed across separate token states.
    std::unique_ptr<TokenRig> other = GetParam().make();
    TokenRig &sponsor = *rig;
    TokenRig &responder = *other;
    const ApiSession a = openSecondContainer(sponsor);
    const ApiSession b = openSecondContainer(responder);
    const Bytes sponsorPoint = newSigningPoint(a);
    Bytes responderPoint(64);
    size_t length = responderPoint.size();
    ASSERT_EQ(COSAPI_OK, responder.api().genECCKeyPair(responder.handle(), responder.context(), b.app, b.container,
                                                       256, responderPoint.data(), &length));

    for (bool second : {false, true}) {
        if (second) {
            // In the second pass both tokens answer agreement commands with the Double reply
            // layout, which the _v2 forms read. The extra point then carries the container's
            // public key.
            for (TokenRig *r : {&sponsor, &responder}) {
                r->token().withState([](bvemu::token::TokenState &state) {
                    state.settings.profile.agreementReplies = bvemu::token::AgreementReplies::Double;
                });
            }
        }
        uint32_t bits = 0, bits2 = 0, agreement = 0;
        Bytes sponsorTemp(64), responderTemp(64), extra(64);
        // tempLength and extraLength are reset before each call because each call overwrites them
        // with what it wrote.
        size_t tempLength = 64, extraLength = 64;
        sponsor.forget();
        ASSERT_EQ(COSAPI_OK,
                  second ? api().generateAgreementDataWithECC_v2(h(), c(), a.app, a.container, SGD_SM4_ECB,
                                                                 kSponsorId.data(), kSponsorId.size(), &bits,
                                                                 sponsorTemp.data(), &tempLength, &bits2,
                                                                 extra.data(), &extraLength, &agreement)
                         : api().generateAgreementDataWithECC(h(), c(), a.app, a.container, SGD_SM4_ECB,
                                                              kSponsorId.data(), kSponsorId.size(), &bits,
                                                              sponsorTemp.data(), &tempLength, &agreement));
        // Lc 0x1C = 4 + 4 + 4 + 16 covers app and container, the algorithm identifier, be32(16)
        // and the identity.
        EXPECT_EQ(cat({hex("80 82 00 00 00 00 1C 00 01 00 02 00 00 04 01 00 00 00 10"), kSponsorId, hex("00 00")}),
                  sponsor.commands().back());
        EXPECT_EQ(256u, bits);
        EXPECT_EQ(64u, tempLength);
        if (second) {
            // With Double replies the extra point equals the sponsor container's signing point
            // made above.
            EXPECT_EQ(sponsorPoint, extra);
        }

        unsigned short responderKey = 0, sponsorKey = 0;
        tempLength = 64;
        extraLength = 64;
        SKFAPI &peer = responder.api();
        // The responder takes the sponsor's public and temporary points with both identities. It
        // returns its own temporary point and a session-key handle in one call.
        ASSERT_EQ(COSAPI_OK,
                  second ? peer.generateAgreementDataAndKeyWithECC_v2(
                               responder.handle(), responder.context(), b.app, b.container, SGD_SM4_ECB, 256,
                               sponsorPoint.data(), 64, 256, sponsorTemp.data(), 64, kResponderId.data(),
                               kResponderId.size(), kSponsorId.data(), kSponsorId.size(), &bits, responderTemp.data(),
                               &tempLength, &bits2, extra.data(), &extraLength, &responderKey)
                         : peer.generateAgreementDataAndKeyWithECC(
                               responder.handle(), responder.context(), b.app, b.container, SGD_SM4_ECB, 256,
                               sponsorPoint.data(), 64, 256, sponsorTemp.data(), 64, kResponderId.data(),
                               kResponderId.size(), kSponsorId.data(), kSponsorId.size(), &bits, responderTemp.data(),
                               &tempLength, &responderKey));
        EXPECT_EQ(64u, tempLength);
        // The sponsor finishes with the agreement handle from its first call, the responder's two
        // points and the responder's identity. The order of the three calls is fixed by these
        // handles.
        ASSERT_EQ(COSAPI_OK,
                  second ? api().generateKeyWithECC_v2(h(), c(), a.app, a.container, agreement, 256,
                                                       responderPoint.data(), 64, 256, responderTemp.data(), 64,
                                                       kResponderId.data(), kResponderId.size(), &sponsorKey)
                         : api().generateKeyWithECC(h(), c(), a.app, a.container, agreement, 256,
                                                    responderPoint.data(), 64, 256, responderTemp.data(), 64,
                                                    kResponderId.data(), kResponderId.size(), &sponsorKey));
        // The sponsor's key command ends in 00 04 where other commands here end in 00 00, matching
        // the four-byte replies its key handle is read from.
        EXPECT_EQ(hex("00 04"), tail(sponsor.commands().back(), 2));

        // What one side enciphers, the other deciphers, both ways.
        struct Side {
            TokenRig *rig;
            ApiSession session;
            unsigned short key;
        };
        const Side sides[] = {{&sponsor, a, sponsorKey}, {&responder, b, responderKey}};
        for (size_t from = 0; from < 2; ++from) {
            const Side &enc = sides[from];
            const Side &dec = sides[1 - from];
            // The plaintext differs per direction and per pass, so a ciphertext cannot be replayed
            // from an earlier round.
            const Bytes plain = counting(32, static_cast<uint8_t>(0x15 + from + (second ? 0x40 : 0)));
            Bytes cipher(32), back(32);
            length = cipher.size();
            ASSERT_EQ(COSAPI_OK, enc.rig->api().encryptInit(enc.rig->handle(), enc.rig->context(), enc.session.app,
                                                            enc.session.container, enc.key, SGD_SM4_ECB, nullptr, 0,
                                                            0, 0, nullptr, 0));
            ASSERT_EQ(COSAPI_OK, enc.rig->api().encrypt(enc.rig->handle(), enc.rig->context(), enc.session.app,
                                                        enc.session.container, enc.key, plain.data(), plain.size(),
                                                        cipher.data(), &length));
            ASSERT_EQ(COSAPI_OK, dec.rig->api().decryptInit(dec.rig->handle(), dec.rig->context(), dec.session.app,
                                                            dec.session.container, dec.key, SGD_SM4_ECB, nullptr, 0,
                                                            0, 0, nullptr, 0, nullptr, 0));
            length = back.size();
            ASSERT_EQ(COSAPI_OK, dec.rig->api().decrypt(dec.rig->handle(), dec.rig->context(), dec.session.app,
                                                        dec.session.container, dec.key, cipher.data(), cipher.size(),
                                                        back.data(), &length));
            EXPECT_EQ(plain, back) << second << " " << from;
        }
    }
}

TEST_P(TokenEccOps, AgreementRepliesAreReadWhereTheirHandlesStand) {
    const Bytes point = counting(64);
    const Bytes id = bytesOf("id");
    uint32_t bits = 0, bits2 = 0, agreement = 0;
    unsigned short handle = 0;
    Bytes out(64), out2(64);
    size_t length = 64, length2 = 64;

    // The four bytes after the temporary point are 00 01 00 05. The first form reads its handle
    // from the last two, giving 5.
    answerNext(*rig, 0x84, cat({be32(256), counting(64, 9), hex("00 01 00 05")}));
    ASSERT_EQ(COSAPI_OK, api().generateAgreementDataAndKeyWithECC(h(), c(), 1, 2, SGD_SM4_ECB, 256, point.data(), 64,
                                                                  256, point.data(), 64, id.data(), id.size(),
                                                                  id.data(), id.size(), &bits, out.data(), &length,
                                                                  &handle));
    EXPECT_EQ(5, handle);
    EXPECT_EQ(counting(64, 9), out);
    for (bool second : {false, true}) {
        answerNext(*rig, 0x86, hex("00 01 00 05"));
        ASSERT_EQ(COSAPI_OK,
                  second ? api().generateKeyWithECC_v2(h(), c(), 1, 2, 9, 256, point.data(), 64, 256, point.data(),
                                                       64, id.data(), id.size(), &handle)
                         : api().generateKeyWithECC(h(), c(), 1, 2, 9, 256, point.data(), 64, 256, point.data(), 64,
                                                    id.data(), id.size(), &handle));
        // For the same four-byte reply 00 01 00 05, the first form takes the last two bytes (5)
        // and the _v2 form the first two (1).
        EXPECT_EQ(second ? 1 : 5, handle);
        EXPECT_EQ(hex("00 04"), tail(sent().back(), 2));
    }
    // The _v2 reply holds two bit-length-and-point pairs. Its handle is the two bytes after them,
    // 12 34 giving 0x1234.
    answerNext(*rig, 0x84, cat({be32(256), counting(64), be32(256), counting(64, 2), hex("12 34")}));
    ASSERT_EQ(COSAPI_OK, api().generateAgreementDataAndKeyWithECC_v2(
                             h(), c(), 1, 2, SGD_SM4_ECB, 256, point.data(), 64, 256, point.data(), 64, id.data(),
                             id.size(), id.data(), id.size(), &bits, out.data(), &length, &bits2, out2.data(),
                             &length2, &handle));
    EXPECT_EQ(0x1234, handle);
    EXPECT_EQ(counting(64, 2), out2);

    // A size query of the initiator still starts an agreement.
    length = 0;
    // The sponsor's reply ends in a four-byte agreement handle. A null buffer with length 0 still
    // sends the command and returns both the 64-byte size and handle 7.
    answerNext(*rig, 0x82, cat({be32(256), counting(64), hex("00 00 00 07")}));
    ASSERT_EQ(COSAPI_OK, api().generateAgreementDataWithECC(h(), c(), 1, 2, SGD_SM4_ECB, id.data(), id.size(), &bits,
                                                            nullptr, &length, &agreement));
    EXPECT_EQ(64u, length);
    EXPECT_EQ(7u, agreement);
    // Two points: a null first buffer reports the first length only; a short
    // second one gets nothing after the first was copied.
    const Bytes twoPoints = cat({be32(256), counting(64, 1), be32(256), counting(64, 2), hex("00 00 00 09")});
    length = 0;
    length2 = 5;
    answerNext(*rig, 0x82, twoPoints);
    // With a null first buffer only the first length is reported as 64. length2 keeps its 5 even
    // though a second point came, and the agreement handle is still stored.
    ASSERT_EQ(COSAPI_OK, api().generateAgreementDataWithECC_v2(h(), c(), 1, 2, SGD_SM4_ECB, id.data(), id.size(),
                                                               &bits, nullptr, &length, &bits2, nullptr, &length2,
                                                               &agreement));
    EXPECT_EQ(64u, length);
    EXPECT_EQ(5u, length2);
    EXPECT_EQ(9u, agreement);
    out.assign(64, 0);
    length = 64;
    // The first point is copied before the second buffer's room is judged. The call then fails
    // with 63 left in length2, while out already holds the first point.
    length2 = 63;
    answerNext(*rig, 0x82, twoPoints);
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              api().generateAgreementDataWithECC_v2(h(), c(), 1, 2, SGD_SM4_ECB, id.data(), id.size(), &bits,
                                                    out.data(), &length, &bits2, out2.data(), &length2, &agreement));
    EXPECT_EQ(counting(64, 1), out);
    EXPECT_EQ(63u, length2);

    // An empty identity is its length field alone.
    answerNext(*rig, 0x82, cat({be32(256), counting(64), hex("00 00 00 07")}));
    length = 64;
    ASSERT_EQ(COSAPI_OK, api().generateAgreementDataWithECC(h(), c(), 1, 2, SGD_SM4_ECB, id.data(), 0, &bits,
                                                            out.data(), &length, &agreement));
    // Lc 0x0C = 4 + 4 + 4: the empty identity adds only its be32(0) length.
    EXPECT_EQ(hex("80 82 00 00 00 00 0C 00 01 00 02 00 00 04 01 00 00 00 00 00 00"), sent().back());

    // Key byte counts: the second forms hold them to the bit length.
    rig->forget();
    // At 256 bits the _v2 forms require 64-byte points. A 63-byte one is refused before sending.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().generateKeyWithECC_v2(h(), c(), 1, 2, 9, 256, point.data(), 63, 256,
                                                              point.data(), 64, id.data(), id.size(), &handle));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().generateAgreementDataAndKeyWithECC_v2(
                                      h(), c(), 1, 2, SGD_SM4_ECB, 256, point.data(), 64, 256, point.data(), 63,
                                      id.data(), id.size(), id.data(), id.size(), &bits, out.data(), &length, &bits2,
                                      out2.data(), &length2, &handle));
    EXPECT_TRUE(sent().empty());
    // The first form sends the 63 bytes unchecked: 7 header bytes, four-byte fields, the 63- and
    // 64-byte points, the two-byte identity and 00 00 make 158.
    api().generateKeyWithECC(h(), c(), 1, 2, 9, 256, point.data(), 63, 256, point.data(), 64, id.data(), id.size(),
                             &handle);
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(7u + 4 + 4 + 4 + 63 + 4 + 64 + 4 + 2 + 2, sent()[0].size());

    // Lengths that reach past the reply.
    const std::vector<std::pair<int, Bytes>> lies = {
        {0x82, cat({be32(260), counting(64), hex("00 00 00 07")})},
        {0x82, cat({be32(256), counting(64), hex("00 00 07")})},
        {0x84, cat({be32(256), counting(64), hex("00 05")})},
        {0x86, hex("00 05")},
    };
    for (const auto &lie : lies) {
        handle = 0x5A5A;
        agreement = 0x5A5A;
        length = 64;
        answerNext(*rig, lie.first, lie.second);
        uint32_t rc = 0;
        if (lie.first == 0x82) {
            rc = api().generateAgreementDataWithECC(h(), c(), 1, 2, SGD_SM4_ECB, id.data(), id.size(), &bits,
                                                    out.data(), &length, &agreement);
        } else if (lie.first == 0x84) {
            rc = api().generateAgreementDataAndKeyWithECC(h(), c(), 1, 2, SGD_SM4_ECB, 256, point.data(), 64, 256,
                                                          point.data(), 64, id.data(), id.size(), id.data(),
                                                          id.size(), &bits, out.data(), &length, &handle);
        } else {
            rc = api().generateKeyWithECC(h(), c(), 1, 2, 9, 256, point.data(), 64, 256, point.data(), 64, id.data(),
                                          id.size(), &handle);
        }
        EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, rc) << lie.first;
        // Neither handle keeps anything but its 0x5A5A marker, so a refused reply writes no
        // handle.
        EXPECT_EQ(0x5A5A, handle) << lie.first;
        EXPECT_EQ(0x5A5Au, agreement) << lie.first;
    }
}

// ---- encryption with given keys -----------------------------------------------------------

TEST_P(TokenEccOps, GivenKeysEncryptAndDecryptOnTheToken) {
    Bytes scalar, point;
    evpSm2Pair(&scalar, &point);
    const Bytes message = counting(16, 0x61);
    uint32_t bits = 0;
    Bytes cipher(200);
    size_t length = cipher.size();
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().extECCEncrypt(h(), c(), 256, point.data(), point.size(), message.data(),
                                             message.size(), &bits, cipher.data(), &length));
    // Lc 0x58 = 4 + 64 + 4 + 16 covers bits, the given point, be32(16) and the message.
    EXPECT_EQ(cat({hex("80 7A 00 00 00 00 58 00 00 01 00"), point, hex("00 00 00 10"), message, hex("00 00")}),
              sent().back());
    // The token's 120 bytes (bit length, point, hash, length, cipher) are
    // the caller's 112.
    EXPECT_EQ(120u + 2u, rig->exchanges().back().reply.size());
    EXPECT_EQ(256u, bits);
    ASSERT_EQ(112u, length);
    cipher.resize(length);
    Bytes opened;
    ASSERT_TRUE(evpSm2Decrypt(point, scalar, cipher, &opened));
    EXPECT_EQ(message, opened);

    for (bool second : {false, true}) {
        Bytes back(64);
        length = back.size();
        rig->forget();
        // The two forms send the same body under INS 7C and F2. Lc 0x98 = 4 + 32 + 96 + 4 + 16,
        // with the cipher length field inserted after point and hash.
        ASSERT_EQ(COSAPI_OK, second ? api().extECCDecrypt_v2(h(), c(), 256, scalar.data(), 32, cipher.data(),
                                                             cipher.size(), back.data(), &length)
                                    : api().extECCDecrypt(h(), c(), 256, scalar.data(), 32, cipher.data(),
                                                          cipher.size(), back.data(), &length));
        EXPECT_EQ(cat({{0x80, static_cast<uint8_t>(second ? 0xF2 : 0x7C)}, hex("00 00 00 00 98 00 00 01 00"), scalar,
                       part(cipher, 0, 96), hex("00 00 00 10"), part(cipher, 96, 16), hex("00 00")}),
                  sent().back());
        back.resize(length);
        EXPECT_EQ(message, back) << second;
    }

    // A cipher length of 0: the point and the hash alone.
    Bytes given(200, 0xEE);
    length = given.size();
    // With a zero cipher length the reply holds only the point and hash, and the caller gets those
    // 96 bytes.
    answerNext(*rig, 0x7A, cat({be32(256), counting(64), counting(32, 2), be32(0)}));
    ASSERT_EQ(COSAPI_OK, api().extECCEncrypt(h(), c(), 256, point.data(), 64, message.data(), message.size(), &bits,
                                             given.data(), &length));
    EXPECT_EQ(96u, length);
    EXPECT_EQ(cat({counting(64), counting(32, 2)}), part(given, 0, 96));
    // A status word other than 90 00 writes nothing.
    bvemu::token::TokenFault refused;
    refused.ins = 0x7A;
    // An injected 6A9A status on INS 7A maps to the asymmetric encryption error. bits, length and
    // every buffer byte stay as they were.
    refused.status = 0x6A9A;
    rig->token().injectFault(refused);
    bits = 7;
    given.assign(200, 0xEE);
    length = given.size();
    EXPECT_EQ(COSAPI_ASYM_ENC_ERROR, api().extECCEncrypt(h(), c(), 256, point.data(), 64, message.data(),
                                                         message.size(), &bits, given.data(), &length));
    EXPECT_EQ(7u, bits);
    EXPECT_EQ(200u, length);
    EXPECT_EQ(Bytes(200, 0xEE), given);

    // Three bytes: a 107-byte reply, a 99-byte cipher, a 139-byte data field.
    const Bytes three = hex("0A 0B 0C");
    length = cipher.size();
    // A null output buffer is a size query and reports the 99-byte cipher.
    ASSERT_EQ(COSAPI_OK, api().extECCEncrypt(h(), c(), 256, point.data(), 64, three.data(), 3, &bits, nullptr,
                                             &length));
    EXPECT_EQ(99u, length);
    EXPECT_EQ(107u + 2u, rig->exchanges().back().reply.size());
    Bytes small(99);
    ASSERT_EQ(COSAPI_OK, api().extECCEncrypt(h(), c(), 256, point.data(), 64, three.data(), 3, &bits, small.data(),
                                             &length));
    Bytes back(8);
    length = back.size();
    ASSERT_EQ(COSAPI_OK, api().extECCDecrypt(h(), c(), 256, scalar.data(), 32, small.data(), small.size(),
                                             back.data(), &length));
    EXPECT_EQ(hex("80 7C 00 00 00 00 8B"), part(sent().back(), 0, 7));
    EXPECT_EQ(three, part(back, 0, length));
    // The plaintext's length decides the room it needs.
    length = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api().extECCDecrypt(h(), c(), 256, scalar.data(), 32, small.data(),
                                                           small.size(), back.data(), &length));
    EXPECT_EQ(2u, length);
    length = 0;
    ASSERT_EQ(COSAPI_OK,
              api().extECCDecrypt(h(), c(), 256, scalar.data(), 32, small.data(), small.size(), nullptr, &length));
    EXPECT_EQ(3u, length);

    // A plaintext length that reaches past the reply.
    lieAboutLength(*rig, 0x7C, 0);
    length = back.size();
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().extECCDecrypt(h(), c(), 256, scalar.data(), 32, small.data(),
                                                               small.size(), back.data(), &length));
    EXPECT_EQ(8u, length);
}

TEST_P(TokenEccOps, DecryptionsCutTheCipherByTheKeysBitLength) {
    const Bytes cipher = counting(112, 0x21);
    const Bytes key = counting(32, 0x70);
    Bytes out(64);
    size_t length = out.size();
    // B = 260: the first form takes B/4 = 65 point bytes, the second 2 × (B/8) = 64.
    for (bool second : {false, true}) {
        rig->forget();
        // Return codes are ignored here because only the sent command is checked, since B = 260
        // has no matching key.
        if (second) {
            api().extECCDecrypt_v2(h(), c(), 260, key.data(), 32, cipher.data(), cipher.size(), out.data(), &length);
        } else {
            api().extECCDecrypt(h(), c(), 260, key.data(), 32, cipher.data(), cipher.size(), out.data(), &length);
        }
        const std::vector<Bytes> commands = sent();
        ASSERT_EQ(1u, commands.size());
        // The split after point and hash moves with the point length. The first form sends 65 + 32
        // bytes, be32(15) and 15 bytes; the second sends 96 bytes, be32(16) and 16.
        const size_t point = second ? 64 : 65;
        EXPECT_EQ(cat({be32(260), key, part(cipher, 0, point + 32), be32(static_cast<uint32_t>(112 - point - 32)),
                       part(cipher, point + 32, 112 - point - 32), hex("00 00")}),
                  Bytes(commands[0].begin() + 7, commands[0].end()))
            << second;
    }
    // The second form takes exactly B/8 key bytes; the first sends what it is given.
    rig->forget();
    // The second form wants exactly 256/8 = 32 key bytes. The first form refuses a cipher shorter
    // than its 96 point and hash bytes.
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              api().extECCDecrypt_v2(h(), c(), 256, key.data(), 31, cipher.data(), cipher.size(), out.data(), &length));
    const Bytes shortCipher = counting(95);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().extECCDecrypt(h(), c(), 256, key.data(), 32, shortCipher.data(),
                                                      shortCipher.size(), out.data(), &length));
    EXPECT_TRUE(sent().empty());
    // The first form sends a 31-byte key as given: 7 + 4 + 31 + 112 + 4 + 2 = 160, where 112 is
    // the cipher around the inserted four-byte length.
    api().extECCDecrypt(h(), c(), 256, key.data(), 31, cipher.data(), cipher.size(), out.data(), &length);
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(7u + 4 + 31 + 112 + 4 + 2, sent()[0].size());

    // A cipher of exactly its point and hash: a cipher length of 0 and
    // nothing after it; an empty plaintext comes back as length 0.
    const Bytes pointAndHash = counting(96, 0x44);
    // A reply of be32(0) alone gives an empty plaintext: success with length 0.
    answerNext(*rig, 0x7C, be32(0));
    length = out.size();
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().extECCDecrypt(h(), c(), 256, key.data(), 32, pointAndHash.data(), pointAndHash.size(),
                                             out.data(), &length));
    EXPECT_EQ(0u, length);
    // Lc 0x88 = 4 + 32 + 96 + 4. The cipher length field is 0 and no cipher bytes follow it.
    EXPECT_EQ(cat({hex("80 7C 00 00 00 00 88 00 00 01 00"), key, pointAndHash, be32(0), hex("00 00")}),
              sent().back());
}

// Each of the three binding lists runs every test above, with bindingName naming each instance
// after its binding.
INSTANTIATE_TEST_SUITE_P(KeyTransports, TokenEccOps, ::testing::ValuesIn(keyTransportBindings()), bindingName);
INSTANTIATE_TEST_SUITE_P(SpiAndSerial, TokenEccOps, ::testing::ValuesIn(spiAndSerialBindings()), bindingName);
INSTANTIATE_TEST_SUITE_P(DiskClass, TokenEccOps, ::testing::ValuesIn(diskClassBindings()), bindingName);

}  // namespace
