// Session keys, symmetric ciphers, digests, MACs and HMACs, and ciphers under
// a key given in clear, on the emulated token through the key transports
// (WBF key, UART bridge, BV206 disk) and through the SPI and serial tokens.
// Commands are checked as the token received them; what the token computes
// is checked against raw OpenSSL EVP. On the keyed serial row the rig
// checks that every packet, these included, went enciphered.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "tests/COSAPI/api/skf/TokenCheckSupport.h"
#include "tests/COSAPI/api/skf/TokenRig.h"
#include "tests/COSAPI/api/skf/TokenSession.h"

namespace {

using namespace skftest;
using namespace cosapi::skf;
using bvemu::token::TokenFaultKind;

class TokenCipherOps : public TokenSuite {
protected:
    Bytes ecbWith(unsigned short app, unsigned short container, unsigned short key, const Bytes &plain) {
        return ecbUnder(*rig, app, container, key, plain);
    }
};

TEST_P(TokenCipherOps, SessionKeysArriveInEachWrappedForm) {
    const ApiSession s = openApiSession(*rig);
    const Bytes ids = cat({be16(s.app), be16(s.container)});
    const Bytes alg = be32(SGD_SM4_ECB);
    const Bytes key = counting(16, 0x31);
    const Bytes plain = counting(32, 0x02);
    const Bytes expected = evpSm4("SM4-ECB", true, key, {}, plain);
    unsigned short handle = 0;

    // The ECC form: EVP wraps the key under the container's SM2 pair (X || Y,
    // hash, 16 cipher bytes); N + 8 and B go in front, the cipher length
    // before the cipher: 132 data bytes, whatever non-zero flag selects it.
    Bytes point(64);
    size_t length = point.size();
    ASSERT_EQ(COSAPI_OK, api().genECCKeyPair(h(), c(), s.app, s.container, 256, point.data(), &length));
    const Bytes wrapped = evpSm2Encrypt(point, key);
    ASSERT_EQ(112u, wrapped.size());
    const Bytes eccField = cat({ids, alg, be32(120), be32(256), head(wrapped, 96), be32(16), tail(wrapped, 16)});
    ASSERT_EQ(132u, eccField.size());
    for (unsigned char flag : {0x01, 0x80}) {
        ASSERT_EQ(COSAPI_OK, api().importSessionKey(h(), c(), s.app, s.container, SGD_SM4_ECB, flag, 256,
                                                    wrapped.data(), wrapped.size(), &handle));
        EXPECT_EQ(case3(0x80, 0xA0, 0, 0, eccField), sent().back());
        EXPECT_EQ(expected, ecbWith(s.app, s.container, handle, plain));
    }
    ASSERT_EQ(COSAPI_OK, api().importSessionKey_v2(h(), c(), s.app, s.container, SGD_SM4_ECB, SGD_SM2_1, 256,
                                                   wrapped.data(), wrapped.size(), &handle));
    EXPECT_EQ(case4(0x80, 0xA0, 0, 0, eccField, 2), sent().back());
    EXPECT_EQ(expected, ecbWith(s.app, s.container, handle, plain));

    // The third form: N + 4, B and the B / 4 bytes (80 data bytes). The
    // emulated token unwraps no such key and says so.
    const Bytes bare = counting(64, 0x40);
    EXPECT_EQ(COSAPI_ASYM_DEC_ERROR, api().importSessionKey_v2(h(), c(), s.app, s.container, SGD_SM4_ECB,
                                                               SGD_ASYM3, 256, bare.data(), bare.size(), &handle));
    EXPECT_EQ(case4(0x80, 0xA0, 0, 0, cat({ids, alg, be32(0x44), be32(256), bare}), 2), sent().back());

    // The RSA form, in a container with an RSA pair: N and the N bytes; B is
    // not sent (140 data bytes for a 1024-bit pair).
    unsigned short rsaContainer = 0;
    ASSERT_EQ(COSAPI_OK, api().createContainer(h(), c(), s.app, bytesOf("C2").data(), 2, &rsaContainer));
    Bytes publicKey(132);
    length = publicKey.size();
    ASSERT_EQ(COSAPI_OK, api().genRSAKeyPair(h(), c(), s.app, rsaContainer, 1024, publicKey.data(), &length));
    const Bytes rsaWrapped = rsaWrap(key, tail(publicKey, 4), head(publicKey, 128));
    const Bytes rsaField = cat({be16(s.app), be16(rsaContainer), alg, be32(128), rsaWrapped});
    ASSERT_EQ(140u, rsaField.size());
    ASSERT_EQ(COSAPI_OK, api().importSessionKey(h(), c(), s.app, rsaContainer, SGD_SM4_ECB, 0, 0xFFFFFFFF,
                                                rsaWrapped.data(), rsaWrapped.size(), &handle));
    EXPECT_EQ(case3(0x80, 0xA0, 0, 0, rsaField), sent().back());
    EXPECT_EQ(expected, ecbWith(s.app, rsaContainer, handle, plain));
    ASSERT_EQ(COSAPI_OK, api().importSessionKey_v2(h(), c(), s.app, rsaContainer, SGD_SM4_ECB, SGD_RSA, 0,
                                                   rsaWrapped.data(), rsaWrapped.size(), &handle));
    EXPECT_EQ(case4(0x80, 0xA0, 0, 0, rsaField, 2), sent().back());

    // Refused before anything is sent, the handle untouched: an unknown wrap
    // type, a third form whose N is not B / 4 (its length field would not
    // count what follows), wrapped keys shorter than their forms, a null key
    // even of length 0, no handle pointer.
    rig->forget();
    unsigned short untouched = 0x7777;
    const std::vector<std::function<uint32_t()>> refused = {
        [&] {
            return api().importSessionKey_v2(h(), c(), s.app, s.container, SGD_SM4_ECB, 0x00020200, 256,
                                             wrapped.data(), wrapped.size(), &untouched);
        },
        [&] {
            return api().importSessionKey_v2(h(), c(), s.app, s.container, SGD_SM4_ECB, SGD_ASYM3, 256,
                                             wrapped.data(), 70, &untouched);
        },
        [&] {
            return api().importSessionKey_v2(h(), c(), s.app, s.container, SGD_SM4_ECB, SGD_ASYM3, 256,
                                             wrapped.data(), 63, &untouched);
        },
        [&] {
            return api().importSessionKey(h(), c(), s.app, s.container, SGD_SM4_ECB, 1, 256, wrapped.data(), 95,
                                          &untouched);
        },
        [&] {
            return api().importSessionKey_v2(h(), c(), s.app, s.container, SGD_SM4_ECB, SGD_SM2_1, 512,
                                             wrapped.data(), wrapped.size(), &untouched);
        },
        [&] {
            return api().importSessionKey(h(), c(), s.app, s.container, SGD_SM4_ECB, 0, 0, nullptr, 0,
                                          &untouched);
        },
        [&] {
            return api().importSessionKey(h(), c(), s.app, s.container, SGD_SM4_ECB, 0, 0, wrapped.data(),
                                          wrapped.size(), nullptr);
        },
    };
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(COSAPI_ARGUMENTBAD, refused[i]()) << i;
    EXPECT_EQ(0x7777, untouched);
    EXPECT_TRUE(sent().empty());
}

TEST_P(TokenCipherOps, KeysInClearAnswerTheHandleOfTheirFirstTwoReplyBytes) {
    const ApiSession s = openApiSession(*rig);
    const Bytes ids = cat({be16(s.app), be16(s.container)});
    const Bytes key = counting(16, 0x51);
    unsigned short imported = 0;
    unsigned short set = 0;
    ASSERT_EQ(COSAPI_OK,
              api().importSymmKey(h(), c(), s.app, s.container, SGD_SM4_ECB, key.data(), key.size(), &imported));
    EXPECT_EQ(case4(0x80, 0xA2, 0, 0, cat({ids, be32(SGD_SM4_ECB), hex("00 10"), key}), 2), sent().back());
    ASSERT_EQ(COSAPI_OK, api().setSymmKey(h(), c(), s.app, s.container, SGD_SM4_ECB, key.data(), key.size(), &set));
    EXPECT_EQ(case4(0x80, 0x8C, 0, 0, cat({ids, be32(SGD_SM4_ECB), key}), 2), sent().back());
    EXPECT_NE(imported, set);
    EXPECT_EQ(ecbWith(s.app, s.container, imported, key), ecbWith(s.app, s.container, set, key));

    // A reply longer than a handle: the handle is its first two bytes.
    fault(TokenFaultKind::OverLong, 0xA2);
    unsigned short third = 0;
    ASSERT_EQ(COSAPI_OK,
              api().importSymmKey(h(), c(), s.app, s.container, SGD_SM4_ECB, key.data(), key.size(), &third));
    const Bytes reply = rig->exchanges().back().reply;
    ASSERT_EQ(5u, reply.size());
    EXPECT_EQ(reply[0] << 8 | reply[1], third);
    EXPECT_EQ(0xA5, reply[2]);
    EXPECT_EQ(ecbWith(s.app, s.container, imported, key), ecbWith(s.app, s.container, third, key));

    // One reply byte is no handle; a refused key gives none either.
    fault(TokenFaultKind::Truncate, 0x8C);
    unsigned short untouched = 0x7777;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              api().setSymmKey(h(), c(), s.app, s.container, SGD_SM4_ECB, key.data(), key.size(), &untouched));
    EXPECT_EQ(COSAPI_IN_DATA_INVALID,
              api().importSymmKey(h(), c(), s.app, s.container, SGD_SM4_ECB, key.data(), 15, &untouched));
    EXPECT_EQ(0x7777, untouched);

    ASSERT_EQ(COSAPI_OK, api().destroySessionKey(h(), c(), s.app, s.container, imported));
    EXPECT_EQ(case4(0x80, 0xC4, 0, 0, cat({ids, be16(imported)}), 0), sent().back());
    EXPECT_EQ(COSAPI_SYM_KEY_NOT_FOUND,
              api().encryptInit(h(), c(), s.app, s.container, imported, SGD_SM4_ECB, nullptr, 0, 0, 0, nullptr, 0));
    rig->forget();
    api().destroySessionKey(h(), c(), 1, 2, 3);
    EXPECT_EQ(hex("80 C4 00 00 00 00 06 00 01 00 02 00 03 00 00"), sent().at(0));
}

TEST_P(TokenCipherOps, CiphersRunInOneStepOrInPartsAsEvpDoes) {
    // The init layouts for the triple 1, 2, 3 (the token answers for a key it
    // does not hold): the padding as a flag and the feedback bits (38 data
    // bytes), or the padding as given (34); the decrypt init's second
    // extension string ahead of its first.
    const Bytes iv = counting(16, 0x11);
    const Bytes reference = hex("00 01 00 02 00 03 00 00 04 02 00 10");
    api().encryptInit(h(), c(), 1, 2, 3, SGD_SM4_CBC, iv.data(), iv.size(), 5, 0, nullptr, 0);
    EXPECT_EQ(case3(0x80, 0xA4, 0, 0, cat({reference, iv, hex("00 00 00 01 00 00 00 00 00 00")})), sent().back());
    api().encryptInit_v2(h(), c(), 1, 2, 3, SGD_SM4_CBC, iv.data(), iv.size(), 5, nullptr, 0);
    EXPECT_EQ(case3(0x80, 0xA4, 0, 0, cat({reference, iv, hex("00 00 00 05 00 00")})), sent().back());
    const Bytes first = hex("AA");
    const Bytes second = hex("BB CC");
    api().decryptInit(h(), c(), 1, 2, 3, SGD_SM4_CBC, nullptr, 0, 0, 7, first.data(), first.size(), second.data(),
                      second.size());
    EXPECT_EQ(case3(0x80, 0xAC, 0, 0, hex("00 01 00 02 00 03 00 00 04 02 00 00 00 00 00 00 00 00 00 07 00 02 BB CC "
                                          "00 01 AA")),
              sent().back());

    const ApiSession s = openApiSession(*rig);
    const Bytes key = counting(16, 0x60);
    unsigned short k = 0;
    ASSERT_EQ(COSAPI_OK, api().setSymmKey(h(), c(), s.app, s.container, SGD_SM4_CBC, key.data(), key.size(), &k));
    const Bytes triple = cat({be16(s.app), be16(s.container), be16(k)});
    const Bytes message = counting(40, 0x21);
    const Bytes expected = evpSm4("SM4-CBC", true, key, iv, message, true);

    // One step: encrypt asks Le 0.
    ASSERT_EQ(COSAPI_OK, api().encryptInit(h(), c(), s.app, s.container, k, SGD_SM4_CBC, iv.data(), iv.size(), 1, 0,
                                           nullptr, 0));
    Bytes whole(64);
    size_t length = whole.size();
    ASSERT_EQ(COSAPI_OK, api().encrypt(h(), c(), s.app, s.container, k, message.data(), message.size(),
                                       whole.data(), &length));
    EXPECT_EQ(case4(0x80, 0xA6, 0, 0, cat({triple, message}), 0), sent().back());
    whole.resize(length);
    EXPECT_EQ(expected, whole);

    // In parts; a final step without data (a null pointer with a length) is
    // the key reference alone.
    ASSERT_EQ(COSAPI_OK, api().encryptInit_v2(h(), c(), s.app, s.container, k, SGD_SM4_CBC, iv.data(), iv.size(), 1,
                                              nullptr, 0));
    Bytes joined;
    for (const Bytes &part : {head(message, 20), tail(message, 20)}) {
        Bytes piece(64);
        length = piece.size();
        ASSERT_EQ(COSAPI_OK, api().encryptUpdate(h(), c(), s.app, s.container, k, part.data(), part.size(),
                                                 piece.data(), &length));
        EXPECT_EQ(case3(0x80, 0xA8, 0, 0, cat({triple, part})), sent().back());
        joined.insert(joined.end(), piece.begin(), piece.begin() + static_cast<long>(length));
    }
    Bytes last(32);
    length = last.size();
    ASSERT_EQ(COSAPI_OK, api().encryptFinal(h(), c(), s.app, s.container, k, nullptr, 5, last.data(), &length));
    EXPECT_EQ(case3(0x80, 0xAA, 0, 0, triple), sent().back());
    joined.insert(joined.end(), last.begin(), last.begin() + static_cast<long>(length));
    EXPECT_EQ(expected, joined);

    // Decryption sends the same layout without Le. A size query has the token
    // decrypt all the same; a buffer one byte short keeps its length.
    ASSERT_EQ(COSAPI_OK, api().decryptInit(h(), c(), s.app, s.container, k, SGD_SM4_CBC, iv.data(), iv.size(), 1, 0,
                                           nullptr, 0, nullptr, 0));
    rig->forget();
    length = 0;
    ASSERT_EQ(COSAPI_OK, api().decrypt(h(), c(), s.app, s.container, k, expected.data(), expected.size(), nullptr,
                                       &length));
    EXPECT_EQ(message.size(), length);
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(case3(0x80, 0xAE, 0, 0, cat({triple, expected})), sent().back());
    Bytes back(message.size() - 1);
    length = back.size();
    ASSERT_EQ(COSAPI_OK, api().decryptInit(h(), c(), s.app, s.container, k, SGD_SM4_CBC, iv.data(), iv.size(), 1, 0,
                                           nullptr, 0, nullptr, 0));
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api().decrypt(h(), c(), s.app, s.container, k, expected.data(),
                                                     expected.size(), back.data(), &length));
    EXPECT_EQ(message.size() - 1, length);
    back.resize(message.size());
    length = back.size();
    ASSERT_EQ(COSAPI_OK, api().decryptInit_v2(h(), c(), s.app, s.container, k, SGD_SM4_CBC, iv.data(), iv.size(), 1,
                                              nullptr, 0, nullptr, 0));
    ASSERT_EQ(COSAPI_OK, api().decrypt(h(), c(), s.app, s.container, k, expected.data(), expected.size(),
                                       back.data(), &length));
    EXPECT_EQ(message, back);

    // Refused before anything is sent: an IV or extension length without its
    // bytes, no data, no length pointer, a length its field cannot hold.
    rig->forget();
    const Bytes huge(65536, 0x33);
    const std::vector<std::pair<uint32_t, std::function<uint32_t()>>> refused = {
        {COSAPI_ARGUMENTBAD,
         [&] { return api().encryptInit(h(), c(), 1, 2, 3, SGD_SM4_CBC, nullptr, 16, 0, 0, nullptr, 0); }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().encryptInit_v2(h(), c(), 1, 2, 3, SGD_SM4_CBC, iv.data(), 16, 0, nullptr, 1); }},
        {COSAPI_ARGUMENTBAD,
         [&] {
             return api().decryptInit(h(), c(), 1, 2, 3, SGD_SM4_CBC, iv.data(), 16, 0, 0, nullptr, 0, nullptr, 2);
         }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().encrypt(h(), c(), 1, 2, 3, nullptr, 0, whole.data(), &length); }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().decryptUpdate(h(), c(), 1, 2, 3, message.data(), 5, whole.data(), nullptr); }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().decryptFinal(h(), c(), 1, 2, 3, nullptr, 0, whole.data(), nullptr); }},
        {COSAPI_DATA_LEN_ERROR,
         [&] {
             return api().encryptInit(h(), c(), 1, 2, 3, SGD_SM4_CBC, huge.data(), huge.size(), 0, 0, nullptr, 0);
         }},
    };
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(refused[i].first, refused[i].second()) << i;
    EXPECT_TRUE(sent().empty());
}

TEST_P(TokenCipherOps, DigestsMacsAndHmacsAsTheTokenComputesThem) {
    // The SM3 digest with an identity: bits, X || Y, the identity's length and
    // the identity (88 bytes); in parts it equals SM3(Z || M).
    Bytes scalar, point;
    evpSm2Pair(&scalar, &point);
    const Bytes id = counting(16, 0x30);
    const Bytes message = bytesOf("a message in two parts");
    ASSERT_EQ(COSAPI_OK, api().digestInit(h(), c(), SGD_SM3, 256, point.data(), point.size(), id.data(), id.size()));
    EXPECT_EQ(case3(0x80, 0xB4, 0, 1, cat({be32(256), point, be32(16), id})), sent().back());
    ASSERT_EQ(COSAPI_OK, api().digestUpdate(h(), c(), message.data(), 8));
    EXPECT_EQ(case3(0x80, 0xB8, 0, 0, head(message, 8)), sent().back());
    Bytes digest(32);
    size_t length = digest.size();
    ASSERT_EQ(COSAPI_OK, api().digestFinal(h(), c(), SGD_SM3, message.data() + 8, message.size() - 8,
                                           digest.data(), &length));
    EXPECT_EQ(case3(0x80, 0xBA, 0, 0, tail(message, message.size() - 8)), sent().back());
    EXPECT_EQ(evpDigest("SM3", cat({sm2UserHash(id, point), message})), digest);

    // The hash code in P2; a key without an identity is no identity block;
    // a final step without data sends none.
    ASSERT_EQ(COSAPI_OK, api().digestInit(h(), c(), SGD_SHA256, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(hex("80 B4 00 03 00 00 00"), sent().back());
    ASSERT_EQ(COSAPI_OK, api().digestInit_v2(h(), c(), SGD_SM3, 256, point.data(), point.size(), nullptr, 0));
    EXPECT_EQ(hex("80 B4 00 01 00 00 00"), sent().back());
    ASSERT_EQ(COSAPI_OK, api().digestInit(h(), c(), SGD_SHA1, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(hex("80 B4 00 02 00 00 00"), sent().back());
    digest.assign(20, 0);
    length = digest.size();
    ASSERT_EQ(COSAPI_OK, api().digestFinal(h(), c(), SGD_SHA1, nullptr, 0, digest.data(), &length));
    EXPECT_EQ(hex("80 BA 00 00 00 00 00"), sent().back());
    EXPECT_EQ(evpDigest("SHA1", {}), digest);

    // The MAC and HMAC inits for the triple 1, 2, 3: the padding as a flag
    // and the feedback bits (36 data bytes), or as given (32); the hash id
    // itself behind the triple. The token holds no such key and refuses.
    const Bytes iv = counting(16, 0x01);
    const Bytes reference = hex("00 01 00 02 00 03 00 00 04 02 00 10");
    api().macInit(h(), c(), 1, 2, 3, SGD_SM4_CBC, iv.data(), iv.size(), 5, 0);
    EXPECT_EQ(case3(0x80, 0xBC, 0, 0, cat({reference, iv, hex("00 00 00 01 00 00 00 00")})), sent().back());
    api().macInit_v2(h(), c(), 1, 2, 3, SGD_SM4_CBC, iv.data(), iv.size(), 5);
    EXPECT_EQ(case3(0x80, 0xBC, 0, 0, cat({reference, iv, hex("00 00 00 05")})), sent().back());
    EXPECT_NE(COSAPI_OK, api().hmacInit(h(), c(), 1, 2, 3, SGD_SHA256));
    EXPECT_EQ(case3(0x80, 0xE8, 0, 0, hex("00 01 00 02 00 03 00 00 00 04")), sent().back());

    const ApiSession s = openApiSession(*rig);
    const Bytes key = counting(16, 0x44);
    unsigned short k = 0;
    ASSERT_EQ(COSAPI_OK, api().setSymmKey(h(), c(), s.app, s.container, SGD_SM4_CBC, key.data(), key.size(), &k));
    const Bytes triple = cat({be16(s.app), be16(s.container), be16(k)});
    const Bytes data = counting(32, 0x10);

    // A MAC whose final step has no data: the key reference alone, Le 16.
    ASSERT_EQ(COSAPI_OK, api().macInit(h(), c(), s.app, s.container, k, SGD_SM4_MAC, iv.data(), iv.size(), 0, 0));
    ASSERT_EQ(COSAPI_OK, api().macUpdate(h(), c(), s.app, s.container, k, data.data(), data.size()));
    Bytes mac(16);
    length = mac.size();
    ASSERT_EQ(COSAPI_OK, api().macFinal(h(), c(), s.app, s.container, k, nullptr, 0, mac.data(), &length));
    EXPECT_EQ(case4(0x80, 0xC2, 0, 0, triple, 16), sent().back());
    EXPECT_EQ(tail(evpSm4("SM4-CBC", true, key, iv, data), 16), mac);

    // HMACs: Le 0 before any accepted init (the one above was refused), then
    // the length of the accepted init's hash.
    Bytes hmac(32);
    length = hmac.size();
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID,
              api().hmac(h(), c(), s.app, s.container, k, data.data(), data.size(), hmac.data(), &length));
    EXPECT_EQ(case4(0x80, 0xEA, 0, 0, cat({triple, data}), 0), sent().back());
    ASSERT_EQ(COSAPI_OK, api().hmacInit(h(), c(), s.app, s.container, k, SGD_SM3));
    ASSERT_EQ(COSAPI_OK,
              api().hmac(h(), c(), s.app, s.container, k, data.data(), data.size(), hmac.data(), &length));
    EXPECT_EQ(case4(0x80, 0xEA, 0, 0, cat({triple, data}), 32), sent().back());
    EXPECT_EQ(hmacOf("SM3", key, data), hmac);
    ASSERT_EQ(COSAPI_OK, api().hmacInit(h(), c(), s.app, s.container, k, SGD_SHA1));
    length = hmac.size();
    ASSERT_EQ(COSAPI_OK, api().hmacFinal(h(), c(), s.app, s.container, k, data.data(), 0, hmac.data(), &length));
    EXPECT_EQ(case4(0x80, 0xEE, 0, 0, triple, 20), sent().back());
    EXPECT_EQ(hmacOf("SHA1", key, {}), head(hmac, length));

    // Refused before anything is sent.
    rig->forget();
    const Bytes huge(65536, 0x33);
    const std::vector<std::pair<uint32_t, std::function<uint32_t()>>> refused = {
        {COSAPI_ARGUMENTBAD, [&] { return api().digestInit(h(), c(), 3, 0, nullptr, 0, nullptr, 0); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().digestInit_v2(h(), c(), SGD_SHA1, 0, nullptr, 0, nullptr, 0); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().digest(h(), c(), SGD_SM3, nullptr, 0, mac.data(), &length); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().digestFinal(h(), c(), SGD_SM3, nullptr, 4, mac.data(), &length); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().macInit_v2(h(), c(), 1, 2, 3, SGD_SM4_MAC, nullptr, 16, 0); }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().hmacFinal(h(), c(), 1, 2, 3, nullptr, 0, mac.data(), &length); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().hmacInit(h(), c(), 1, 2, 3, 3); }},
        {COSAPI_DATA_LEN_ERROR,
         [&] { return api().macInit(h(), c(), 1, 2, 3, SGD_SM4_MAC, huge.data(), huge.size(), 0, 0); }},
        {COSAPI_DATA_LEN_ERROR,
         [&] {
             size_t room = hmac.size();
             return api().extHMAC(h(), c(), SGD_SM3, huge.data(), huge.size(), data.data(), data.size(),
                                  hmac.data(), &room);
         }},
    };
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(refused[i].first, refused[i].second()) << i;
    EXPECT_TRUE(sent().empty());
}

TEST_P(TokenCipherOps, KeysGivenInClearEncryptAsEvpDoes) {
    // SM4-ECB, a 16-byte key, no IV, padding 0, 32 input bytes: a 64-byte
    // field, Le 0.
    const Bytes key = counting(16, 0x70);
    const Bytes input = counting(32, 0x05);
    Bytes out(32);
    size_t length = out.size();
    ASSERT_EQ(COSAPI_OK, api().extSymmKeyEncrypt(h(), c(), SGD_SM4_ECB, key.data(), key.size(), nullptr, 0, 0,
                                                 input.data(), input.size(), out.data(), &length));
    const Bytes field = cat({hex("00 00 04 01 00 10"), key, hex("00 00 00 00 00 00 00 00 00 20"), input});
    EXPECT_EQ(case4(0x80, 0xF6, 0, 0, field, 0), sent().back());
    EXPECT_EQ(hex("80 F6 00 00 00 00 40"), head(sent().back(), 7));
    EXPECT_EQ(evpSm4("SM4-ECB", true, key, {}, input), out);
    Bytes back(32);
    length = back.size();
    ASSERT_EQ(COSAPI_OK, api().extSymmKeyDecrypt(h(), c(), SGD_SM4_ECB, key.data(), key.size(), nullptr, 0, 0,
                                                 out.data(), out.size(), back.data(), &length));
    EXPECT_EQ(case4(0x80, 0xF8, 0, 0, cat({head(field, 32), out}), 0), sent().back());
    EXPECT_EQ(input, back);

    // The padding type goes as given; a size query has the token encrypt all
    // the same, a short buffer keeps its length.
    const Bytes iv = counting(16, 0x02);
    const Bytes twenty = counting(20, 0x09);
    const Bytes padded = evpSm4("SM4-CBC", true, key, iv, twenty, true);
    rig->forget();
    length = 0;
    ASSERT_EQ(COSAPI_OK, api().extSymmKeyEncrypt(h(), c(), SGD_SM4_CBC, key.data(), key.size(), iv.data(), iv.size(),
                                                 0x0102, twenty.data(), twenty.size(), nullptr, &length));
    EXPECT_EQ(padded.size(), length);
    ASSERT_EQ(1u, sent().size());
    const Bytes query = sent().at(0);
    const size_t padding = 7 + 4 + 2 + key.size() + 2 + iv.size();
    EXPECT_EQ(hex("00 00 01 02 00 00 00 14"), Bytes(query.begin() + padding, query.begin() + padding + 8));
    Bytes sealed(padded.size() - 1);
    length = sealed.size();
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              api().extSymmKeyEncrypt(h(), c(), SGD_SM4_CBC, key.data(), key.size(), iv.data(), iv.size(), 1,
                                      twenty.data(), twenty.size(), sealed.data(), &length));
    EXPECT_EQ(padded.size() - 1, length);
    sealed.resize(padded.size());
    length = sealed.size();
    ASSERT_EQ(COSAPI_OK, api().extSymmKeyEncrypt(h(), c(), SGD_SM4_CBC, key.data(), key.size(), iv.data(),
                                                 iv.size(), 1, twenty.data(), twenty.size(), sealed.data(), &length));
    EXPECT_EQ(padded, sealed);

    rig->forget();
    const Bytes huge(65536, 0x33);
    const std::vector<std::pair<uint32_t, std::function<uint32_t()>>> refused = {
        {COSAPI_ARGUMENTBAD,
         [&] {
             return api().extSymmKeyEncrypt(h(), c(), SGD_SM4_CBC, key.data(), 16, nullptr, 16, 0, input.data(),
                                            input.size(), out.data(), &length);
         }},
        {COSAPI_ARGUMENTBAD,
         [&] {
             return api().extSymmKeyDecrypt(h(), c(), SGD_SM4_ECB, nullptr, 0, nullptr, 0, 0, input.data(),
                                            input.size(), out.data(), &length);
         }},
        {COSAPI_ARGUMENTBAD,
         [&] {
             return api().extSymmKeyEncrypt(h(), c(), SGD_SM4_ECB, key.data(), 16, nullptr, 0, 0, nullptr, 0,
                                            out.data(), &length);
         }},
        {COSAPI_ARGUMENTBAD,
         [&] {
             return api().extSymmKeyEncrypt(h(), c(), SGD_SM4_ECB, key.data(), 16, nullptr, 0, 0, input.data(),
                                            input.size(), out.data(), nullptr);
         }},
        {COSAPI_DATA_LEN_ERROR,
         [&] {
             return api().extSymmKeyEncrypt(h(), c(), SGD_SM4_ECB, huge.data(), huge.size(), nullptr, 0, 0,
                                            input.data(), input.size(), out.data(), &length);
         }},
    };
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(refused[i].first, refused[i].second()) << i;
    EXPECT_TRUE(sent().empty());
}

INSTANTIATE_TEST_SUITE_P(KeyTransports, TokenCipherOps, ::testing::ValuesIn(keyTransportBindings()), bindingName);
INSTANTIATE_TEST_SUITE_P(SpiAndSerial, TokenCipherOps, ::testing::ValuesIn(spiAndSerialBindings()), bindingName);
INSTANTIATE_TEST_SUITE_P(DiskClass, TokenCipherOps, ::testing::ValuesIn(diskClassBindings()), bindingName);

}  // namespace
