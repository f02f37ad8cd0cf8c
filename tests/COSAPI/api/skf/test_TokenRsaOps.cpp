// RSA key pairs, signatures, session-key export and the raw RSA operations on
// the emulated token through the key transports (WBF key, UART bridge, BV206
// disk) and through the SPI and serial tokens. Commands are checked as the
// token received them; keys, signatures and results are checked with raw
// OpenSSL (EVP key checks and verification, BIGNUM arithmetic).
#include <gtest/gtest.h>

#include <cstring>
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

using RsaRecord = _COSAPI_SKF_RSAPRIVATEKEYBLOB;

// The eight values of a key pair as the record holds them: n, e, d, p, q,
// dp, dq, qinv.
std::vector<Bytes> keyParts(const RsaRecord &k) {
    const size_t n = k.bitLen / 8;
    const size_t h = k.bitLen / 16;
    return {Bytes(k.modulus, k.modulus + n),           Bytes(k.publicExponent, k.publicExponent + 4),
            Bytes(k.privateExponent, k.privateExponent + n), Bytes(k.prime1, k.prime1 + h),
            Bytes(k.prime2, k.prime2 + h),             Bytes(k.prime1Exponent, k.prime1Exponent + h),
            Bytes(k.prime2Exponent, k.prime2Exponent + h), Bytes(k.coefficient, k.coefficient + h)};
}

// The key pair on the wire: the eight values back to back.
Bytes keyPairField(const RsaRecord &k) {
    Bytes out;
    for (const Bytes &part : keyParts(k)) out.insert(out.end(), part.begin(), part.end());
    return out;
}

RsaRecord filledRecord() {
    RsaRecord record;
    std::memset(&record, 0xCC, sizeof(record));
    return record;
}

bool sameRecord(const RsaRecord &a, const RsaRecord &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

class TokenRsaOps : public TokenSuite {
protected:
    // A new RSA pair in the container: n || e.
    Bytes containerPair(const ApiSession &s, unsigned short bits) {
        Bytes publicKey(bits / 8 + 4);
        size_t length = publicKey.size();
        EXPECT_EQ(COSAPI_OK, api().genRSAKeyPair(h(), c(), s.app, s.container, bits, publicKey.data(), &length));
        EXPECT_EQ(publicKey.size(), length);
        return publicKey;
    }

};

TEST_P(TokenRsaOps, GeneratedKeyPairsUnpackIntoTheirRecords) {
    // 2048 bits: Le 2308 asked, 1156 bytes read; the record's bytes beyond
    // each value stay as they were.
    RsaRecord key = filledRecord();
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().genExtRSAKey(h(), c(), 2048, &key));
    EXPECT_EQ(hex("80 52 00 00 00 00 02 08 00 09 04"), sent().at(0));
    EXPECT_EQ(SGD_RSA, key.algID);
    EXPECT_EQ(2048u, key.bitLen);
    EXPECT_EQ(0xCC, key.modulus[256]);
    EXPECT_EQ(0xCC, key.privateExponent[256]);
    EXPECT_EQ(0xCC, key.coefficient[128]);
    const Bytes field = keyPairField(key);
    ASSERT_EQ(1156u, field.size());
    EXPECT_EQ(cat({field, hex("90 00")}), rig->exchanges().back().reply);
    const std::vector<Bytes> parts = keyParts(key);
    EXPECT_TRUE(evpRsaKeyConsistent(parts));
    const Bytes m = cat({{0x00, 0x01}, counting(254, 3)});
    EXPECT_EQ(m, modExp(modExp(m, parts[1], parts[0]), parts[2], parts[0]));

    // The second form asks Le 0 and reads the same layout (1024 bits: 580).
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().genExtRSAKey_v2(h(), c(), 1024, &key));
    EXPECT_EQ(hex("80 F1 00 00 00 00 02 04 00 00 00"), sent().at(0));
    EXPECT_EQ(1024u, key.bitLen);
    EXPECT_EQ(580u, keyPairField(key).size());
    EXPECT_EQ(cat({keyPairField(key), hex("90 00")}), rig->exchanges().back().reply);
    EXPECT_TRUE(evpRsaKeyConsistent(keyParts(key)));

    // 4096 bits asks Le 4612. A refusal, or a reply short of the key pair,
    // leaves the record as it was.
    const RsaRecord before = key;
    fault(TokenFaultKind::Status, 0x52);
    rig->forget();
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, api().genExtRSAKey(h(), c(), 4096, &key));
    EXPECT_EQ(hex("80 52 00 00 00 00 02 10 00 12 04"), sent().at(0));
    fault(TokenFaultKind::Truncate, 0x52);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().genExtRSAKey(h(), c(), 1024, &key));
    EXPECT_TRUE(sameRecord(before, key));

    // Bit lengths the record cannot hold, none at all, no record: nothing sent.
    rig->forget();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().genExtRSAKey(h(), c(), 0, &key));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().genExtRSAKey_v2(h(), c(), 4097, &key));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().genExtRSAKey(h(), c(), 1024, nullptr));
    EXPECT_TRUE(sameRecord(before, key));
    EXPECT_TRUE(sent().empty());
}

TEST_P(TokenRsaOps, ContainerSignaturesVerifyWithEvp) {
    const ApiSession s = openApiSession(*rig);
    const Bytes ids = cat({be16(s.app), be16(s.container)});
    const Bytes publicKey = containerPair(s, 2048);
    EXPECT_EQ(case4(0x80, 0x54, 0, 0, cat({ids, hex("08 00")}), 0), sent().back());
    const Bytes n = head(publicKey, 256);
    const Bytes e = tail(publicKey, 4);

    // Flag 0 (P1 1): the token hashes the data; P2 3 for SHA-256; no Le.
    const Bytes data = bytesOf("signed by the container");
    Bytes signature(256);
    size_t length = signature.size();
    ASSERT_EQ(COSAPI_OK, api().RSASignData(h(), c(), s.app, s.container, 0, SGD_SHA256, data.data(), data.size(),
                                           signature.data(), &length));
    EXPECT_EQ(case3(0x80, 0x58, 1, 3, cat({ids, data})), sent().back());
    EXPECT_TRUE(evpRsaVerify(n, e, data, signature));

    // Any other flag (P1 2): the data is the digest; the second form asks Le 0.
    const Bytes digest = evpDigest("SHA256", data);
    Bytes again(256);
    length = again.size();
    ASSERT_EQ(COSAPI_OK, api().RSASignData_v2(h(), c(), s.app, s.container, 0x80, SGD_SHA256, digest.data(),
                                              digest.size(), again.data(), &length));
    EXPECT_EQ(case4(0x80, 0x58, 2, 3, cat({ids, digest}), 0), sent().back());
    EXPECT_EQ(signature, again);

    // Verification carries the signature's length, 01 00 for 2048 bits.
    ASSERT_EQ(COSAPI_OK, api().RSAVerify(h(), c(), 0, SGD_SHA256, 2048, publicKey.data(), publicKey.size(),
                                         data.data(), data.size(), signature.data(), signature.size()));
    EXPECT_EQ(case3(0x80, 0x5E, 1, 3,
                    cat({be32(2048), publicKey, be32(static_cast<uint32_t>(data.size())), data, hex("01 00"),
                         signature})),
              sent().back());
    signature[9] ^= 0x01;
    EXPECT_EQ(COSAPI_ASYM_VERIFY_ERROR, api().RSAVerify_v2(h(), c(), 0, SGD_SHA256, 2048, publicKey.data(),
                                                           publicKey.size(), data.data(), data.size(),
                                                           signature.data(), signature.size()));

    // Refused before sending: a signature not of the key's length, SHA-1 in
    // the second forms, hash ids outside the table.
    rig->forget();
    const Bytes longer(257, 1);
    const std::vector<std::function<uint32_t()>> refused = {
        [&] {
            return api().RSAVerify(h(), c(), 0, SGD_SHA256, 2048, publicKey.data(), publicKey.size(), data.data(),
                                   data.size(), signature.data(), 255);
        },
        [&] {
            return api().RSAVerify(h(), c(), 0, SGD_SHA256, 2048, publicKey.data(), publicKey.size(), data.data(),
                                   data.size(), longer.data(), longer.size());
        },
        [&] {
            return api().RSAVerify_v2(h(), c(), 0, SGD_SHA1, 2048, publicKey.data(), publicKey.size(), data.data(),
                                      data.size(), signature.data(), signature.size());
        },
        [&] {
            return api().RSASignData_v2(h(), c(), s.app, s.container, 0, SGD_SHA1, data.data(), data.size(),
                                        again.data(), &length);
        },
        [&] {
            return api().RSASignData(h(), c(), s.app, s.container, 0, 3, data.data(), data.size(), again.data(),
                                     &length);
        },
    };
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(COSAPI_ARGUMENTBAD, refused[i]()) << i;
    EXPECT_TRUE(sent().empty());
}

TEST_P(TokenRsaOps, SessionKeysLeaveWrappedAndComeBack) {
    const ApiSession s = openApiSession(*rig);
    const Bytes ids = cat({be16(s.app), be16(s.container)});
    const Bytes publicKey = containerPair(s, 1024);
    const Bytes plain = counting(32, 0x17);

    // A size query creates the key all the same and hands out its handle; so
    // does a buffer one byte short.
    unsigned short queried = 0;
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, api().RSAExportSessionKey(h(), c(), s.app, s.container, SGD_SM4_ECB, 1024,
                                                   publicKey.data(), publicKey.size(), nullptr, &length, &queried));
    EXPECT_EQ(case3(0x80, 0x5A, 0, 0, cat({ids, be32(SGD_SM4_ECB), be32(1024), publicKey})), sent().back());
    EXPECT_EQ(128u, length);
    Bytes wrapped(127);
    length = wrapped.size();
    unsigned short shortOne = 0;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              api().RSAExportSessionKey(h(), c(), s.app, s.container, SGD_SM4_ECB, 1024, publicKey.data(),
                                        publicKey.size(), wrapped.data(), &length, &shortOne));
    EXPECT_EQ(127u, length);
    EXPECT_NE(0, shortOne);
    EXPECT_NE(queried, shortOne);

    // The container's pair unwraps what it exported: the same key.
    unsigned short exported = 0;
    wrapped.resize(128);
    length = wrapped.size();
    ASSERT_EQ(COSAPI_OK, api().RSAExportSessionKey(h(), c(), s.app, s.container, SGD_SM4_ECB, 1024,
                                                   publicKey.data(), publicKey.size(), wrapped.data(), &length,
                                                   &exported));
    unsigned short imported = 0;
    ASSERT_EQ(COSAPI_OK, api().importSessionKey(h(), c(), s.app, s.container, SGD_SM4_ECB, 0, 0, wrapped.data(),
                                                wrapped.size(), &imported));
    const Bytes sealed = ecbUnder(*rig, s.app, s.container, exported, plain);
    EXPECT_EQ(sealed, ecbUnder(*rig, s.app, s.container, imported, plain));

    // A held key wrapped again asks Le B / 8.
    Bytes again(128);
    length = again.size();
    ASSERT_EQ(COSAPI_OK, api().RSAExportSessionKeyEx(h(), c(), s.app, s.container, exported, 1024, publicKey.data(),
                                                     publicKey.size(), again.data(), &length));
    EXPECT_EQ(case4(0x80, 0x5C, 0, 0, cat({ids, be16(exported), be32(1024), publicKey}), 128), sent().back());
    ASSERT_EQ(COSAPI_OK, api().importSessionKey_v2(h(), c(), s.app, s.container, SGD_SM4_ECB, SGD_RSA, 0,
                                                   again.data(), again.size(), &imported));
    EXPECT_EQ(sealed, ecbUnder(*rig, s.app, s.container, imported, plain));

    // A reply too short for its handle answers 0x8000000F, the handle untouched.
    fault(TokenFaultKind::Truncate, 0x5A, 129);
    unsigned short untouched = 0x7777;
    length = wrapped.size();
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              api().RSAExportSessionKey(h(), c(), s.app, s.container, SGD_SM4_ECB, 1024, publicKey.data(),
                                        publicKey.size(), wrapped.data(), &length, &untouched));
    EXPECT_EQ(0x7777, untouched);
}

TEST_P(TokenRsaOps, KeyPairsImportUnderAWrappedKey) {
    const ApiSession s = openApiSession(*rig);
    const Bytes ids = cat({be16(s.app), be16(s.container)});
    const Bytes signing = containerPair(s, 2048);
    RsaRecord pair = filledRecord();
    ASSERT_EQ(COSAPI_OK, api().genExtRSAKey(h(), c(), 2048, &pair));

    // The pair SM4-encrypted under a key wrapped to the container's signing
    // pair: 256 + 1184 bytes behind 20 bytes of ids, ids and lengths.
    const Bytes sessionKey = counting(16, 0x21);
    const Bytes wrapped = rsaWrap(sessionKey, tail(signing, 4), head(signing, 256));
    const Bytes encrypted = evpSm4("SM4-ECB", true, sessionKey, {}, cat({keyPairField(pair), Bytes(28, 0)}));
    ASSERT_EQ(1184u, encrypted.size());
    ASSERT_EQ(COSAPI_OK, api().importRSAKeyPair(h(), c(), s.app, s.container, SGD_SM4_ECB, wrapped.data(),
                                                static_cast<uint32_t>(wrapped.size()), 2048, encrypted.data(),
                                                static_cast<uint32_t>(encrypted.size())));
    const Bytes field = cat({ids, be32(SGD_SM4_ECB), be32(256), wrapped, be32(2048), be32(1184), encrypted});
    ASSERT_EQ(1460u, field.size());
    EXPECT_EQ(case3(0x80, 0x56, 0, 0, field), sent().back());

    // The imported pair is the container's encryption pair now: it unwraps
    // a key wrapped to its public half.
    const Bytes key = counting(16, 0x77);
    const std::vector<Bytes> parts = keyParts(pair);
    const Bytes toImported = rsaWrap(key, parts[1], parts[0]);
    unsigned short handle = 0;
    ASSERT_EQ(COSAPI_OK, api().importSessionKey(h(), c(), s.app, s.container, SGD_SM4_ECB, 0, 0, toImported.data(),
                                                toImported.size(), &handle));
    const Bytes plain = counting(16, 0x01);
    EXPECT_EQ(evpSm4("SM4-ECB", true, key, {}, plain), ecbUnder(*rig, s.app, s.container, handle, plain));

    // Zero lengths, a zero value and missing buffers: nothing sent.
    rig->forget();
    const uint32_t w = static_cast<uint32_t>(wrapped.size());
    const uint32_t p = static_cast<uint32_t>(encrypted.size());
    const std::vector<std::function<uint32_t()>> refused = {
        [&] { return api().importRSAKeyPair(h(), c(), 1, 1, SGD_SM4_ECB, wrapped.data(), 0, 2048, encrypted.data(), p); },
        [&] { return api().importRSAKeyPair(h(), c(), 1, 1, SGD_SM4_ECB, wrapped.data(), w, 0, encrypted.data(), p); },
        [&] { return api().importRSAKeyPair(h(), c(), 1, 1, SGD_SM4_ECB, wrapped.data(), w, 2048, encrypted.data(), 0); },
        [&] { return api().importRSAKeyPair(h(), c(), 1, 1, SGD_SM4_ECB, nullptr, w, 2048, encrypted.data(), p); },
        [&] { return api().importRSAKeyPair(h(), c(), 1, 1, SGD_SM4_ECB, wrapped.data(), w, 2048, nullptr, p); },
    };
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(COSAPI_ARGUMENTBAD, refused[i]()) << i;
    EXPECT_TRUE(sent().empty());
}

TEST_P(TokenRsaOps, RawOperationsTakeTheirKeysInClear) {
    RsaRecord key = filledRecord();
    ASSERT_EQ(COSAPI_OK, api().genExtRSAKey(h(), c(), 2048, &key));
    const std::vector<Bytes> parts = keyParts(key);
    const Bytes &n = parts[0];
    const Bytes &e = parts[1];
    const Bytes &d = parts[2];
    // Whatever AlgID says, the record goes out: BitLen, the eight values of
    // their lengths (never the bytes beyond), the input's length and the input.
    key.algID = 0x12345678;
    const Bytes input = cat({{0x00, 0x02}, counting(254, 0x13)});
    const Bytes field = cat({be32(2048), keyPairField(key), be32(256), input});
    ASSERT_EQ(1420u, field.size());
    Bytes out(256);
    size_t length = out.size();
    ASSERT_EQ(COSAPI_OK, api().extRSAPriKeyOperation(h(), c(), &key, input.data(), input.size(), out.data(),
                                                     &length));
    EXPECT_EQ(case3(0x80, 0x62, 0, 0, field), sent().back());
    EXPECT_EQ(hex("80 62 00 00 00 05 8C"), head(sent().back(), 7));
    EXPECT_EQ(modExp(input, d, n), out);
    out.assign(256, 0);
    ASSERT_EQ(COSAPI_OK, api().extRSAPriKeyOperation_v2(h(), c(), &key, input.data(), input.size(), out.data(),
                                                        &length));
    EXPECT_EQ(case4(0x80, 0xF0, 0, 0, field, 256), sent().back());
    EXPECT_EQ(modExp(input, d, n), out);

    // The public operation: bits, the key bytes as given, the input.
    const Bytes publicKey = cat({n, e});
    Bytes back(256);
    length = back.size();
    ASSERT_EQ(COSAPI_OK, api().extRSAPubKeyOperation(h(), c(), 2048, publicKey.data(), publicKey.size(), out.data(),
                                                     out.size(), back.data(), &length));
    EXPECT_EQ(case3(0x80, 0x60, 0, 0, cat({be32(2048), publicKey, be32(256), out})), sent().back());
    EXPECT_EQ(input, back);
    back.assign(256, 0);
    ASSERT_EQ(COSAPI_OK, api().extRSAPubKeyOperation_v2(h(), c(), 2048, publicKey.data(), publicKey.size(),
                                                        out.data(), out.size(), back.data(), &length));
    EXPECT_EQ(case4(0x80, 0x8A, 0, 0, cat({be32(2048), publicKey, be32(256), out}), 256), sent().back());
    EXPECT_EQ(input, back);

    // A BitLen beyond what the record holds, missing key, input or length:
    // nothing sent.
    rig->forget();
    RsaRecord tooLong = key;
    tooLong.bitLen = 4097;
    const std::vector<std::function<uint32_t()>> refused = {
        [&] { return api().extRSAPriKeyOperation(h(), c(), &tooLong, input.data(), input.size(), out.data(), &length); },
        [&] {
            return api().extRSAPriKeyOperation_v2(h(), c(), &tooLong, input.data(), input.size(), out.data(), &length);
        },
        [&] { return api().extRSAPriKeyOperation(h(), c(), nullptr, input.data(), input.size(), out.data(), &length); },
        [&] { return api().extRSAPriKeyOperation(h(), c(), &key, nullptr, 0, out.data(), &length); },
        [&] { return api().extRSAPriKeyOperation(h(), c(), &key, input.data(), input.size(), out.data(), nullptr); },
        [&] {
            return api().extRSAPubKeyOperation(h(), c(), 2048, nullptr, 0, input.data(), input.size(), out.data(),
                                               &length);
        },
        [&] {
            return api().extRSAPubKeyOperation_v2(h(), c(), 4097, publicKey.data(), publicKey.size(), input.data(),
                                                  input.size(), out.data(), &length);
        },
    };
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(COSAPI_ARGUMENTBAD, refused[i]()) << i;
    EXPECT_TRUE(sent().empty());
}

INSTANTIATE_TEST_SUITE_P(KeyTransports, TokenRsaOps, ::testing::ValuesIn(keyTransportBindings()), bindingName);
INSTANTIATE_TEST_SUITE_P(SpiAndSerial, TokenRsaOps, ::testing::ValuesIn(spiAndSerialBindings()), bindingName);
INSTANTIATE_TEST_SUITE_P(DiskClass, TokenRsaOps, ::testing::ValuesIn(diskClassBindings()), bindingName);

}  // namespace
