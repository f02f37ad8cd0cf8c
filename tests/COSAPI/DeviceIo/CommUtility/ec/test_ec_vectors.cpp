// Known-answer vectors: NIST CAVP ECDSA P-256 (SigVer, SigGen), secp256k1
// SigGen, and the RFC 8032 Ed25519 sign.input list.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "EcTestSupport.h"

using namespace ectest;

namespace {

// Every ECDSA vector file below is opened by a path relative to this directory, which is built
// from the BV_VECTORS_DIR macro.
const std::string kEcdsaDir = std::string(BV_VECTORS_DIR) + "/asymmetric/ECDSA/";

// The digest of a CAVP section "[curve,SHA-x]" as ECDSA reads it on a 256-bit
// curve: shorter hashes padded on the left (same integer), longer ones cut to
// their leftmost 32 bytes.
Bytes ecdsaDigest(const std::string &section, const Bytes &msg) {
    // The hash name follows the comma, e.g. "P-256,SHA-384" gives "SHA-384", and dropping the
    // dashes gives "SHA384" for the digest lookup. A 48-byte SHA-384 result is cut to 32 bytes,
    // and a 28-byte SHA-224 result is padded to 32.
    const std::string name = section.substr(section.find(',') + 1);
    std::string evpName = name;
    evpName.erase(std::remove(evpName.begin(), evpName.end(), '-'), evpName.end());
    Bytes d = digest(evpName.c_str(), msg);
    if (d.size() > 32) d.resize(32);
    return pad(d, 32);
}

// Qx and Qy are each padded to 32 bytes, so the key is a 64-byte X||Y with no prefix byte; rs
// builds the 64-byte R||S signature the same way.
Bytes point(const Record &r) { return concat(pad(r.bytes("Qx"), 32), pad(r.bytes("Qy"), 32)); }
Bytes rs(const Record &r) { return concat(pad(r.bytes("R"), 32), pad(r.bytes("S"), 32)); }

uint32_t verify(uint8_t curve, const Bytes &pub, const Bytes &dgst, const Bytes &sig) {
    return CommUtil_ec_verify_signature_ex(curve, pub.data(), pub.size(), dgst.data(), dgst.size(), sig.data(),
                                           sig.size());
}

// Only recovery ids 0 and 1 are tried, each into a fresh 64-byte buffer. The signature passes if
// either id gives back exactly the expected key.
bool recovers(uint8_t curve, const Bytes &dgst, const Bytes &sig, const Bytes &pub) {
    for (uint8_t recid = 0; recid < 2; ++recid) {
        Bytes out(64);
        size_t len = out.size();
        if (CommUtil_ec_recover_public_ex(curve, recid, dgst.data(), 32, sig.data(), 64, out.data(), &len) ==
                COMMUTIL_OK &&
            out == pub)
            return true;
    }
    return false;
}

TEST(EcdsaVectors, P256SigVer) {
    int accepted = 0, refused = 0;
    for (const auto &r : readRecords(kEcdsaDir + "FIPS_186-3/SigVer.rsp")) {
        // rfind with position 0 is a starts-with test, so only sections that begin with "P-256,"
        // are checked.
        if (r.section.rfind("P-256,", 0) != 0) continue;
        const Bytes dgst = ecdsaDigest(r.section, r.bytes("Msg"));
        // A Result field that starts with 'P' marks a signature that must verify; any other value
        // marks one that must be refused.
        const bool valid = r.at("Result")[0] == 'P';
        const uint32_t rv = verify(COMMUTIL_EC_CURVE_P256, point(r), dgst, rs(r));
        if (valid) {
            EXPECT_EQ(COMMUTIL_OK, rv) << r.section << " " << r.at("Msg").substr(0, 16);
            ++accepted;
        } else {
            EXPECT_NE(COMMUTIL_OK, rv) << r.section << " " << r.at("Result");
            ++refused;
        }
    }
    // These lower bounds fail the test if the file is missing or the filter matched few records,
    // since an empty loop would otherwise pass.
    EXPECT_GT(accepted, 10);
    EXPECT_GT(refused, 30);
}

// SigGen records: the public key from d, the published signature verifies and
// recovers, and a fresh low-S signature of ours verifies too.
void checkSigGen(uint8_t curve, const std::string &file, const std::string &prefix, int signEvery) {
    int n = 0;
    for (const auto &r : readRecords(kEcdsaDir + file)) {
        if (r.section.rfind(prefix, 0) != 0) continue;
        const Bytes priv = pad(r.bytes("d"), 32);
        const Bytes pub = point(r);
        const Bytes dgst = ecdsaDigest(r.section, r.bytes("Msg"));
        const Bytes sig = rs(r);

        Bytes derived(64);
        size_t len = derived.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(curve, priv.data(), 32, derived.data(), &len));
        EXPECT_EQ(pub, derived) << r.section << " d=" << r.at("d");
        EXPECT_EQ(COMMUTIL_OK, verify(curve, pub, dgst, sig)) << r.section << " d=" << r.at("d");
        EXPECT_TRUE(recovers(curve, dgst, sig, pub)) << r.section << " d=" << r.at("d");

        // Only every signEvery-th record is signed afresh; with 10 that is records 0, 10, 20 and
        // so on, counting only records that passed the prefix filter.
        if (n++ % signEvery == 0) {
            Bytes ours(64);
            len = ours.size();
            ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_signature_ex(curve, priv.data(), 32, pub.data(), 64, dgst.data(), 32,
                                                            ours.data(), &len));
            EXPECT_EQ(1u, CommUtil_Inner_ec_is_canonical(ours.data(), 64));
            // A first S byte below 0x80 means S < 2^255, which agrees with the low-S form checked
            // just above.
            EXPECT_LT(ours[32], 0x80);
            EXPECT_EQ(COMMUTIL_OK, verify(curve, pub, dgst, ours));
            EXPECT_TRUE(recovers(curve, dgst, ours, pub));
        }
    }
    EXPECT_GT(n, 50);
}

TEST(EcdsaVectors, Secp256k1SigGen) { checkSigGen(COMMUTIL_EC_CURVE_SECP256K1, "SECP256K1/SigGen.txt", "K-256,", 10); }

TEST(EcdsaVectors, P256SigGen) { checkSigGen(COMMUTIL_EC_CURVE_P256, "FIPS_186-3/SigGen.txt", "P-256,", 5); }

// Lines "secret||public:public:message:signature||message:".
TEST(Ed25519Vectors, SignInput) {
    std::ifstream in(std::string(BV_VECTORS_DIR) + "/asymmetric/Ed25519/sign.input");
    ASSERT_TRUE(in.good());
    std::string line;
    int lines = 0, verified = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::stringstream fields(line);
        std::string part;
        while (std::getline(fields, part, ':')) parts.push_back(part);
        // getline yields no field after the trailing ':', so a well-formed line gives at least
        // four parts.
        ASSERT_GE(parts.size(), 4u);
        const Bytes secret = hex(parts[0]);
        // The secret field is the seed followed by the public key; only the first 32 bytes are the
        // seed.
        const Bytes seed(secret.begin(), secret.begin() + 32);
        const Bytes pub = hex(parts[1]);
        const Bytes msg = hex(parts[2]);
        const Bytes signedMsg = hex(parts[3]);
        // The signed-message field is the signature followed by the message, so its first 64 bytes
        // are the signature.
        const Bytes sig(signedMsg.begin(), signedMsg.begin() + 64);
        ++lines;

        Bytes derived(64);
        size_t len = derived.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(2, seed.data(), 32, derived.data(), &len));
        // The buffer is cut to the reported length, since the Ed25519 key is 32 bytes, not 64.
        derived.resize(len);
        EXPECT_EQ(pub, derived) << lines;

        Bytes ours(64);
        len = ours.size();
        const uint32_t rv =
            CommUtil_ec_signature_ex(2, seed.data(), 32, nullptr, 0, msg.data(), msg.size(), ours.data(), &len);
        // The signer refuses an empty message, so such a line is only checked for that refusal.
        if (msg.empty()) {
            EXPECT_EQ(COMMUTIL_ARGUMENTBAD, rv);
            continue;
        }
        ASSERT_EQ(COMMUTIL_OK, rv) << lines;
        EXPECT_EQ(sig, ours) << lines;
        if (msg.size() == 32) {
            EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_verify_signature_ex(2, pub.data(), 32, msg.data(), 32, sig.data(), 64));
            Bytes tampered = msg;
            // Flipping the top bit of the last message byte must turn the accepted signature into
            // CRYPTO_FAIL.
            tampered[31] ^= 0x80;
            EXPECT_EQ(COMMUTIL_CRYPTO_FAIL,
                      CommUtil_ec_verify_signature_ex(2, pub.data(), 32, tampered.data(), 32, sig.data(), 64));
            ++verified;
        }
    }
    EXPECT_GT(lines, 1000);
    EXPECT_EQ(1, verified);
}

}  // namespace
