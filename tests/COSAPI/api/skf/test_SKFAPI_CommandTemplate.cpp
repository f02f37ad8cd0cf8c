// The host's own rules of the token command template, over a scripted link:
// object and argument checks, the algorithm tables, the host cryptography of
// secure messaging, command layouts byte for byte, and the lengths of
// replies that lie.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/api/skf/SKFAPI_SKFKey.h"
#include "COSAPI/api/skf/SKFDefs.h"
#include "COSAPI/transport/RecvParser.h"
#include "tests/COSAPI/api/skf/ScriptedToken.h"

namespace {

using namespace skftest;
using namespace cosapi::skf;
using tokentest::be16;
using tokentest::be32;
using tokentest::cat;
using tokentest::hex;

using Call = std::function<uint32_t(SKFAPI &)>;

// Builds n copies of one byte; each field of an expected command gets its own fill byte, so a
// misplaced field shows up as a wrong byte value in the comparison.
Bytes filled(size_t n, uint8_t value) { return Bytes(n, value); }

// Each test gets a fresh ScriptedToken, so queued answers, the failure code and the record of
// commands sent never carry over from one test to the next.
class CommandTemplate : public ::testing::Test {
protected:
    // The object under test: the tests call its SKFAPI methods and also reach its m_recvParser and
    // m_hmacLen members.
    ScriptedToken token;
    // The scripted link behind the token: tests switch its presence, queue replies with status
    // words, inject a failure code, or shape its reply buffer.
    ScriptedLink &link() { return token.script(); }
    // The command APDUs the token has written to the link, in order; a test that expects no
    // traffic checks that this stays empty.
    std::vector<Bytes> &sent() { return link().sent; }
};

// ---- the object ----------------------------------------------------------------------

// A sample of every group of operations, each with arguments it would refuse.
std::vector<std::pair<const char *, Call>> badCalls() {
    // Each entry pairs a name, printed when an expectation fails, with a call that passes null
    // handles and refused values such as label length 99, PIN type 9, bit length 9999 or hash id
    // 3. Once transport and parser are in place, every one must return COSAPI_ARGUMENTBAD.
    return {
        {"setLabel", [](SKFAPI &t) { return t.setLabel(nullptr, nullptr, nullptr, 99); }},
        {"getDevInfo", [](SKFAPI &t) { return t.getDevInfo(nullptr, nullptr, nullptr); }},
        {"verifyPin", [](SKFAPI &t) { return t.verifyPin(nullptr, nullptr, 9, 0, nullptr, 0); }},
        {"changePin_v2", [](SKFAPI &t) { return t.changePin_v2(nullptr, nullptr, 9, 0, nullptr, 0, nullptr, 0); }},
        {"doCmdMAC", [](SKFAPI &t) { return t.doCmdMAC(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"openApplication", [](SKFAPI &t) { return t.openApplication(nullptr, nullptr, nullptr, 1, nullptr); }},
        {"readFile",
         [](SKFAPI &t) { return t.readFile(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"writeFile", [](SKFAPI &t) { return t.writeFile(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0); }},
        {"createContainer", [](SKFAPI &t) { return t.createContainer(nullptr, nullptr, 0, nullptr, 0, nullptr); }},
        {"exportCertificate",
         [](SKFAPI &t) { return t.exportCertificate(nullptr, nullptr, 0, 0, 0, nullptr, nullptr); }},
        {"genECCKeyPair", [](SKFAPI &t) { return t.genECCKeyPair(nullptr, nullptr, 0, 0, 9999, nullptr, nullptr); }},
        {"eccSignData",
         [](SKFAPI &t) {
             return t.eccSignData(nullptr, nullptr, 0, 0, 7, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
         }},
        {"extECCDecrypt_v2",
         [](SKFAPI &t) {
             return t.extECCDecrypt_v2(nullptr, nullptr, 9999, nullptr, 0, nullptr, 0, nullptr, nullptr);
         }},
        {"generateKeyWithECC",
         [](SKFAPI &t) {
             return t.generateKeyWithECC(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0,
                                         nullptr);
         }},
        {"importSessionKey_v2",
         [](SKFAPI &t) { return t.importSessionKey_v2(nullptr, nullptr, 0, 0, 0, 1, 0, nullptr, 0, nullptr); }},
        {"encryptInit",
         [](SKFAPI &t) { return t.encryptInit(nullptr, nullptr, 0, 0, 0, 0, nullptr, 5, 0, 0, nullptr, 5); }},
        {"decryptFinal", [](SKFAPI &t) { return t.decryptFinal(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"digest", [](SKFAPI &t) { return t.digest(nullptr, nullptr, 3, nullptr, 0, nullptr, nullptr); }},
        {"hmacInit", [](SKFAPI &t) { return t.hmacInit(nullptr, nullptr, 0, 0, 0, 7); }},
        {"genExtRSAKey", [](SKFAPI &t) { return t.genExtRSAKey(nullptr, nullptr, 0, nullptr); }},
        {"RSAVerify_v2",
         [](SKFAPI &t) {
             return t.RSAVerify_v2(nullptr, nullptr, 0, 2, 0, nullptr, 0, nullptr, 0, nullptr, 0);
         }},
        {"extRSAPriKeyOperation",
         [](SKFAPI &t) { return t.extRSAPriKeyOperation(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr); }},
        {"sendCommand", [](SKFAPI &t) { return t.sendCommand(nullptr, nullptr, nullptr, 0, nullptr, nullptr); }},
        {"genExtECCKey", [](SKFAPI &t) { return t.genExtECCKey(nullptr, nullptr, 0, nullptr, nullptr); }},
    };
}

// The same calls run three times, and only the link and the parser change between passes, so the
// code returned shows which check is made first. The argument check comes last.
TEST_F(CommandTemplate, TheTransportThenTheParserAreCheckedBeforeAnyArgument) {
    // With the link absent, every call stops at the transport check and returns
    // COSAPI_BASEAPI_INVALID, even though its arguments are also bad.
    link().present = false;
    for (const auto &call : badCalls()) EXPECT_EQ(COSAPI_BASEAPI_INVALID, call.second(token)) << call.first;
    link().present = true;
    // The link is back but the reply parser is emptied, so the second check fails next, with
    // COSAPI_RECVPARSER_INVALID.
    token.m_recvParser.reset();
    for (const auto &call : badCalls()) EXPECT_EQ(COSAPI_RECVPARSER_INVALID, call.second(token)) << call.first;
    // A fresh RecvParser_SKF restores the parser, so only the bad arguments are left to refuse.
    token.m_recvParser.reset(new RecvParser_SKF);
    for (const auto &call : badCalls()) EXPECT_EQ(COSAPI_ARGUMENTBAD, call.second(token)) << call.first;
    // No pass, including the argument pass, wrote anything to the link.
    EXPECT_TRUE(sent().empty());

    // The HID token class without a transport.
    SKFAPI_SKFKey detached(nullptr);
    // A key object built with a null transport answers exactly as an absent link does.
    for (const auto &call : badCalls()) EXPECT_EQ(COSAPI_BASEAPI_INVALID, call.second(detached)) << call.first;
}

TEST_F(CommandTemplate, Sm9IsNotOfferedAndTouchesNothing) {
    // Covers every SM9 entry point, from key import through agreement and the external sign and
    // decrypt calls.
    const std::vector<Call> calls = {
        [](SKFAPI &t) { return t.importSM9MasterPublicKey(nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr); },
        [](SKFAPI &t) { return t.exportSM9MasterPublicKey(nullptr, nullptr, 0, 0, nullptr, nullptr); },
        [](SKFAPI &t) {
            return t.importSM9UserKey(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        },
        [](SKFAPI &t) { return t.sm9SignData(nullptr, nullptr, 0, 0, nullptr, 0, nullptr); },
        [](SKFAPI &t) { return t.sm9Verify(nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr); },
        [](SKFAPI &t) { return t.sm9KeyEncapsulate(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr); },
        [](SKFAPI &t) { return t.sm9KeyDecapsulate(nullptr, nullptr, 0, 0, 0, nullptr, nullptr); },
        [](SKFAPI &t) { return t.freeSM9CipherBlob(nullptr); },
        [](SKFAPI &t) {
            return t.sm9Encrypt(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
        },
        [](SKFAPI &t) { return t.sm9Decrypt(nullptr, nullptr, 0, 0, nullptr, 0, nullptr); },
        [](SKFAPI &t) { return t.sm9GenerateAgreementData(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); },
        [](SKFAPI &t) {
            return t.sm9GenerateAgreementDataAndKey(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr);
        },
        [](SKFAPI &t) { return t.sm9GenerateKey(nullptr, nullptr, 0, 0, 0, nullptr, nullptr); },
        [](SKFAPI &t) { return t.genSM9EncMasterKeyPair(nullptr, nullptr, 0, nullptr); },
        [](SKFAPI &t) { return t.extSM9Sign(nullptr, nullptr, nullptr, nullptr, nullptr, 0); },
        [](SKFAPI &t) { return t.extSM9Decrypt(nullptr, nullptr, nullptr, nullptr, 0); },
    };
    // The link is switched off, so COSAPI_NOT_SUPPORTED must come back before the transport check
    // that gives badCalls COSAPI_BASEAPI_INVALID.
    link().present = false;
    for (const Call &call : calls) EXPECT_EQ(COSAPI_NOT_SUPPORTED, call(token));
    EXPECT_TRUE(sent().empty());
}

// A transport failure comes back as its own code. A status word is mapped: 6A88 gives
// COSAPI_DEV_DATA_NOT_FOUND and 63C2 gives COSAPI_DEV_PIN_VERIFY_FAIL, with no generic error in
// between.
TEST_F(CommandTemplate, TransportFailuresAndStatusWordsComeBackAsTheyAre) {
    _COSAPI_SKF_DevInfo info;
    // A non-zero failure makes the scripted exchange return that code in place of a reply; the
    // next line sets it back to 0.
    link().failure = COSAPI_COMMUNICATE_FAIL;
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, token.getDevInfo(nullptr, nullptr, &info));
    link().failure = 0;
    link().answer({}, 0x6A88);
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, token.getDevInfo(nullptr, nullptr, &info));
    link().answer({}, 0x63C2);
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, token.clearSecureState(nullptr, nullptr, 1));
}

// A reply set whose receive buffer is smaller than the transfer size, left
// by its transport with a length the buffer cannot hold: the reply is read
// only as far as the buffer reaches and wiped no further when it goes (past
// its end the sanitizer reports a heap-buffer-overflow).
TEST_F(CommandTemplate, AReplyIsReadAndWipedOnlyAsFarAsItsBufferReaches) {
    // The reply buffer holds 16 bytes, yet the link reports a length of
    // COSAPI_TRANSPORT_BUFFER_SIZE.
    link().replyBuffer = 16;
    link().claimedLength = COSAPI_TRANSPORT_BUFFER_SIZE;
    // Every output byte starts as EE, so a copy that runs past the 16 bytes the reply buffer holds
    // shows up at out[16].
    std::vector<unsigned char> out(COSAPI_TRANSPORT_BUFFER_SIZE, 0xEE);
    size_t length = out.size();

    // Dropped after a failed exchange and after a refusing status word.
    link().failure = COSAPI_COMMUNICATE_FAIL;
    // The failed exchange returns its code; the caller's length is checked after the next call.
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, token.enumFiles(nullptr, nullptr, 1, out.data(), &length));
    link().failure = 0;
    link().answer({}, 0x6A88);
    EXPECT_EQ(COSAPI_DEV_DATA_NOT_FOUND, token.enumFiles(nullptr, nullptr, 1, out.data(), &length));
    // Neither the failed exchange nor the refusing status word changed the caller's length.
    EXPECT_EQ(out.size(), length);

    // Kept and copied out: the 16 bytes the buffer holds.
    const Bytes names = hex("61 00 62 00 63 00 64 00 65 00 66 00 67 00 00 00");
    // Exactly 16 bytes are queued, the reply buffer's whole size, even though the link still
    // reports the full transfer length.
    link().answer(names);
    ASSERT_EQ(COSAPI_OK, token.enumFiles(nullptr, nullptr, 1, out.data(), &length));
    // The length reported is the 16 the buffer holds, not the transfer size the link claimed.
    ASSERT_EQ(16u, length);
    EXPECT_EQ(names, Bytes(out.begin(), out.begin() + 16));
    // The byte just past the copied names still holds EE, so the copy stopped at the buffer's end.
    EXPECT_EQ(0xEE, out[16]);
}

// ---- tables -------------------------------------------------------------------------

TEST_F(CommandTemplate, AlgorithmTablesGiveBlockAndKeyLengths) {
    // One algorithm id with its expected block and key lengths. A -1 means the matching query must
    // return COSAPI_ARGUMENTBAD.
    struct Case {
        uint32_t id;
        int block;  // -1: refused
        int key;
    } cases[] = {
        {0x00000001, 32, -1}, {0x00000002, 20, -1}, {0x00000004, 32, -1}, {0x101, 16, 16}, {0x210, 16, 16},
        {0x401, 16, 16},      {0x480, 16, 16},      {0x10000400, 16, 16}, {0x2001, 16, 32}, {0x2080, 16, 32},
        {0x10002000, 16, 32}, {0x403, -1, -1},      {0x400, -1, -1},      {0x2000, -1, -1}, {0x405, -1, -1},
    };
    // Both outputs start at 77, so a refused query is also shown to leave its output alone. For
    // example, 0x2001 gives block 16 and key 32, while 0x00000002 gives block 20 and has its key
    // length refused.
    for (const Case &cs : cases) {
        uint64_t block = 77, key = 77;
        EXPECT_EQ(cs.block < 0 ? COSAPI_ARGUMENTBAD : COSAPI_OK, token.getAlgBlockLen(cs.id, &block)) << cs.id;
        EXPECT_EQ(cs.block < 0 ? 77u : static_cast<uint64_t>(cs.block), block) << cs.id;
        EXPECT_EQ(cs.key < 0 ? COSAPI_ARGUMENTBAD : COSAPI_OK, token.getAlgKeyLen(cs.id, &key)) << cs.id;
        EXPECT_EQ(cs.key < 0 ? 77u : static_cast<uint64_t>(cs.key), key) << cs.id;
    }
    // A null output pointer is refused even for an id that both tables know.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, token.getAlgBlockLen(0x401, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, token.getAlgKeyLen(0x401, nullptr));

    // A binding that cannot carry the wide SM4 ids refuses their block length.
    TokenProfile narrow;
    // A profile with wideSm4BlockIds turned off stands for a binding that cannot carry the wide
    // SM4 ids.
    narrow.wideSm4BlockIds = false;
    ScriptedToken uart(narrow);
    // For each of these ids the narrow profile refuses the block length yet still gives the key
    // length, so only the block table depends on the profile.
    for (uint32_t id : {0x420u, 0x440u, 0x480u, 0x01000400u, 0x02000400u, 0x04000400u, 0x08000400u, 0x10000400u}) {
        uint64_t block = 0;
        EXPECT_EQ(COSAPI_ARGUMENTBAD, uart.getAlgBlockLen(id, &block)) << id;
        EXPECT_EQ(COSAPI_OK, uart.getAlgKeyLen(id, &block)) << id;
    }
    uint64_t block = 0;
    // 0x410 is not among the wide ids, so its block length is still accepted on the narrow
    // profile.
    EXPECT_EQ(COSAPI_OK, uart.getAlgBlockLen(0x410, &block));
}

TEST_F(CommandTemplate, TypeCodesAndHashIds) {
    // Of the sign types tried, only 1 and 2 are accepted; 0 and 3 are refused.
    EXPECT_EQ(COSAPI_OK, token.checkSignType(1));
    EXPECT_EQ(COSAPI_OK, token.checkSignType(2));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, token.checkSignType(0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, token.checkSignType(3));
    EXPECT_EQ(COSAPI_OK, token.checkPinType(0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, token.checkPinType(2));
    EXPECT_EQ(COSAPI_OK, token.checkPaddingType(1));
    // checkHashAlg writes the digest length through its reference only on success. The refused id
    // 3 leaves 5 in place, SHA-1 writes 20 and SHA-256 writes 32.
    uint64_t length = 5;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, token.checkHashAlg(3, length));
    EXPECT_EQ(5u, length);
    EXPECT_EQ(COSAPI_OK, token.checkHashAlg(SGD_SHA1, length));
    EXPECT_EQ(20u, length);
    EXPECT_EQ(COSAPI_OK, token.checkHashAlg(SGD_SHA256, length));
    EXPECT_EQ(32u, length);
}

// ---- secure messaging ----------------------------------------------------------------------

TEST_F(CommandTemplate, EncryptCmdFillsToWholeBlocksAndEncryptsAsEvp) {
    const Bytes key(16, 0x31);
    const Bytes iv(16, 0x07);
    // Each pair is an input length and the padded length reported back when the output is null.
    // The block is two prefix bytes, the data, an 80 byte and zeros up to a multiple of 16. For
    // example, 14 bytes give 2+14+1 = 17, rounded up to 32.
    for (const auto &cs : std::vector<std::pair<size_t, size_t>>{{0, 16}, {8, 16}, {14, 32}, {16, 32}}) {
        size_t length = 0;
        const Bytes in(cs.first, 0xAB);
        EXPECT_EQ(COSAPI_OK, token.encryptCmd(nullptr, nullptr, SGD_SM4_ECB, key.data(), 16, nullptr, 0,
                                              in.data(), in.size(), nullptr, &length, false));
        EXPECT_EQ(cs.second, length) << cs.first;
    }
    const Bytes in = hex("01 02 03 04 05 06 07 08");
    // The 16-byte block expected for 8 bytes of input: prefix 08 00, the data, 80, then six zeros
    // (2+8+1+5 = 16).
    const Bytes block = cat({hex("08 00"), in, hex("80 00 00 00 00 00")});
    const std::vector<std::pair<uint32_t, const char *>> modes = {
        {SGD_SM4_ECB, "SM4-ECB"}, {SGD_SM4_CBC, "SM4-CBC"}, {SGD_SM4_CFB, "SM4-CFB"}, {SGD_SM4_OFB, "SM4-OFB"}};
    // Each SM4 mode must give the same output as the EVP reference run on the same key, IV and
    // padded block.
    for (const auto &mode : modes) {
        Bytes out(16);
        size_t length = out.size();
        ASSERT_EQ(COSAPI_OK, token.encryptCmd(nullptr, nullptr, mode.first, key.data(), 16, iv.data(), 16, in.data(),
                                              in.size(), out.data(), &length, false));
        EXPECT_EQ(tokentest::evpSm4(mode.second, true, key, iv, block), out) << mode.second;
    }

    // Short buffers get the needed length; unfilled input must be whole blocks.
    Bytes out(64);
    // A buffer one byte short of the 16 needed is refused, and the 16 needed comes back in length.
    size_t length = 15;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, token.encryptCmd(nullptr, nullptr, SGD_SM4_ECB, key.data(), 16, nullptr, 0,
                                                        in.data(), in.size(), out.data(), &length, false));
    EXPECT_EQ(16u, length);
    const Bytes twenty(20, 1);
    // With the last argument true, no filling is added: the size query for 20 bytes reports 20,
    // not a rounded-up length.
    length = 0;
    EXPECT_EQ(COSAPI_OK, token.encryptCmd(nullptr, nullptr, SGD_SM4_ECB, key.data(), 16, nullptr, 0, twenty.data(),
                                          twenty.size(), nullptr, &length, true));
    EXPECT_EQ(20u, length);
    // The unfilled 20 bytes are not whole 16-byte blocks, so the real encryption fails with
    // COSAPI_CRYPTO_FAIL.
    EXPECT_EQ(COSAPI_CRYPTO_FAIL, token.encryptCmd(nullptr, nullptr, SGD_SM4_ECB, key.data(), 16, nullptr, 0,
                                                   twenty.data(), twenty.size(), out.data(), &length, true));
    // SM1 has a size but no host cipher; a short key or a missing IV is refused.
    length = 0;
    // SM1 still gets its filled size, 2+20+1 = 23 rounded up to 32, but the encryption itself
    // returns COSAPI_NOT_SUPPORTED.
    EXPECT_EQ(COSAPI_OK, token.encryptCmd(nullptr, nullptr, SGD_SM1_ECB, key.data(), 16, nullptr, 0, twenty.data(),
                                          twenty.size(), nullptr, &length, false));
    EXPECT_EQ(32u, length);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, token.encryptCmd(nullptr, nullptr, SGD_SM1_ECB, key.data(), 16, nullptr, 0,
                                                     twenty.data(), twenty.size(), out.data(), &length, false));
    length = out.size();
    // A 15-byte key is refused, and so is a CBC IV of 8 bytes; none of these calls wrote to the
    // link.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, token.encryptCmd(nullptr, nullptr, SGD_SM4_ECB, key.data(), 15, nullptr, 0,
                                                   in.data(), in.size(), out.data(), &length, false));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, token.encryptCmd(nullptr, nullptr, SGD_SM4_CBC, key.data(), 16, iv.data(), 8,
                                                   in.data(), in.size(), out.data(), &length, false));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CommandTemplate, TheCommandMacCoversTheCommandAsItWillGoOut) {
    const Bytes key(16, 0x5C);
    const Bytes data(34, 0x21);
    // The command header gives Lc 00 00 22, which is 34, the data's length; doCmdMAC checks this
    // against the length it is given.
    const Bytes command = cat({hex("84 16 00 01 00 00 22"), data});
    size_t length = 0;
    unsigned char mac[4];
    // A size query sends nothing; a short buffer gets the length.
    ASSERT_EQ(COSAPI_OK, token.doCmdMAC(nullptr, nullptr, SGD_SM4_CBC, key.data(), 16, command.data(),
                                        command.size(), nullptr, &length));
    // The size query reports a 4-byte MAC.
    EXPECT_EQ(4u, length);
    length = 3;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, token.doCmdMAC(nullptr, nullptr, SGD_SM4_CBC, key.data(), 16, command.data(),
                                                      command.size(), mac, &length));
    EXPECT_EQ(4u, length);
    // A command whose Lc is not its data's length is no command.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, token.doCmdMAC(nullptr, nullptr, SGD_SM4_CBC, key.data(), 16, command.data(),
                                                 command.size() - 1, mac, &length));
    // The size query, the short buffer and the bad Lc were all settled before any challenge was
    // asked for.
    EXPECT_TRUE(sent().empty());

    const Bytes challenge = hex("11 22 33 44 55 66 77 88");
    // The queued 8 bytes answer the challenge command, the same 80 50 ... 08 that genRandom sends.
    link().answer(challenge);
    ASSERT_EQ(COSAPI_OK, token.doCmdMAC(nullptr, nullptr, SGD_SM4_CBC, key.data(), 16, command.data(),
                                        command.size(), mac, &length));
    EXPECT_EQ(hex("80 50 00 00 00 00 08"), sent().at(0));
    // The MAC covers the command as it will go out. Lc grows from 22 to 26 (34+4) to make room for
    // the MAC, and 80 plus six zeros fill 7+34+7 = 48 bytes to three whole blocks.
    const Bytes input = cat({hex("84 16 00 01 00 00 26"), data, hex("80 00 00 00 00 00 00")});
    EXPECT_EQ(tokentest::commandMac(key, challenge, input), Bytes(mac, mac + 4));

    // A short challenge, and a MAC id the host cannot compute, spend the challenge only.
    link().answer(hex("01 02 03 04 05 06"));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.doCmdMAC(nullptr, nullptr, SGD_SM4_CBC, key.data(), 16,
                                                          command.data(), command.size(), mac, &length));
    link().answer(challenge);
    // 0x110 is not a MAC the host can compute, so the call returns COSAPI_NOT_SUPPORTED, but only
    // after its challenge exchange.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, token.doCmdMAC(nullptr, nullptr, 0x110, key.data(), 16, command.data(),
                                                   command.size(), mac, &length));
    // Three commands went out: the challenges of the successful call, the short reply and the
    // 0x110 call.
    EXPECT_EQ(3u, sent().size());
}

// ---- command layouts -------------------------------------------------------------------

struct Layout {
    // Printed with each failed expectation, so the failing entry can be found.
    const char *name;
    // Makes exactly one call on the token, queueing any reply that call needs first.
    Call call;
    // An empty APDU means the call must return COSAPI_ARGUMENTBAD with nothing sent.
    Bytes apdu;  // the whole command APDU
};

// Every command shown carries Lc as 00 and then two bytes after the four header bytes. For
// example, setLabel with 32 bytes gives 00 00 20.
TEST_F(CommandTemplate, CommandsAreLaidOutByteForByte) {
    const Bytes iv = filled(16, 0x1F);
    const Bytes key = filled(16, 0x2E);
    const Bytes wrapped = filled(100, 0x3D);
    // 176 = 128 + 32 + 16; the 512-bit layout below sends the first 160 bytes, then 00 00 00 10,
    // then the last 16.
    const Bytes wrapped512 = filled(176, 0x3D);  // X || Y of 128 bytes, hash, 16 cipher bytes
    const Bytes bare = filled(64, 0x4C);
    const Bytes label = filled(32, 'L');
    const Bytes name64 = filled(64, 'c');
    // Every blob byte is 5B, so each field shows as 5B in the command, except bitLen: 2048 is
    // 0x0800 and appears as 00 00 08 00.
    static _COSAPI_SKF_RSAPRIVATEKEYBLOB rsa;
    std::memset(&rsa, 0x5B, sizeof(rsa));
    rsa.bitLen = 2048;
    const Bytes in256 = filled(256, 0x6A);
    const Bytes sig256 = filled(256, 0x79);
    const Bytes point = filled(64, 0x08);
    const Bytes plain16 = filled(16, 0x97);
    const Bytes three = hex("61 62 63");
    const Bytes key20 = filled(20, 0x55);
    // These are static so the lambdas capture no locals; length goes back to sizeof(out) before
    // each call.
    static unsigned short handle;
    static size_t length;
    static uint32_t bits;
    static unsigned char out[4096];
    length = sizeof(out);

    // The three 16-bit ids 1, 2 and 3 in big-endian order, as most calls below pass them.
    const Bytes ids = hex("00 01 00 02 00 03");
    const std::vector<Layout> layouts = {
        {"setLabel 32", [&](SKFAPI &t) { return t.setLabel(nullptr, nullptr, label.data(), 32); },
         cat({hex("80 02 00 00 00 00 20"), label})},
        {"devAuth SM1 and SM4 bits",
         [&](SKFAPI &t) { return t.devAuth(nullptr, nullptr, 0x0501, key.data(), key.size()); },
         cat({hex("80 10 00 02 00 00 10"), key})},
        {"getPinInfo", [&](SKFAPI &t) {
             _COSAPI_SKF_PinInfo info;
             // Three bytes queued, the fixed reply size getPinInfo needs. The expected command
             // ends in 00 03, the two bytes the whole-file read test below checks as Le.
             link().answer(hex("0A 09 01"));
             return t.getPinInfo(nullptr, nullptr, 1, 0x0102, &info);
         },
         hex("80 14 00 01 00 00 02 01 02 00 03")},
        {"clearSecureState", [&](SKFAPI &t) { return t.clearSecureState(nullptr, nullptr, 0x0102); },
         hex("80 1C 00 00 00 00 02 01 02")},
        {"closeApplication", [&](SKFAPI &t) { return t.closeApplication(nullptr, nullptr, 0x1234); },
         hex("80 28 00 00 00 00 02 12 34")},
        {"createContainer 64", [&](SKFAPI &t) {
             // A two-byte reply is queued for the container handle. Lc 0x42 = 66 is the id 00 01
             // plus the 64-byte name.
             link().answer(hex("00 07"));
             return t.createContainer(nullptr, nullptr, 1, name64.data(), name64.size(), &handle);
         },
         cat({hex("80 40 00 00 00 00 42 00 01"), name64, hex("00 02")})},
        {"encryptInit", [&](SKFAPI &t) {
             // Lc 0x26 = 38: 6 id bytes, 6 bytes of algorithm and IV length, the 16-byte IV and 10
             // more bytes. The _v2 form below has 0x22 = 34, carrying its fifth argument as 00 00
             // 00 05 in a 6-byte tail.
             return t.encryptInit(nullptr, nullptr, 1, 2, 3, 0x402, iv.data(), iv.size(), 5, 0, nullptr, 0);
         },
         cat({hex("80 A4 00 00 00 00 26"), ids, hex("00 00 04 02 00 10"), iv, hex("00 00 00 01 00 00 00 00 00 00")})},
        {"encryptInit_v2", [&](SKFAPI &t) {
             return t.encryptInit_v2(nullptr, nullptr, 1, 2, 3, 0x402, iv.data(), iv.size(), 5, nullptr, 0);
         },
         cat({hex("80 A4 00 00 00 00 22"), ids, hex("00 00 04 02 00 10"), iv, hex("00 00 00 05 00 00")})},
        {"encryptInit bare", [&](SKFAPI &t) {
             // With no IV, the IV length is 00 00 and no IV bytes follow: Lc 0x16 = 22, that is 6
             // + 6 + 10.
             return t.encryptInit(nullptr, nullptr, 1, 2, 3, 0x401, nullptr, 0, 0, 0, nullptr, 0);
         },
         cat({hex("80 A4 00 00 00 00 16"), ids, hex("00 00 04 01 00 00 00 00 00 00 00 00 00 00 00 00")})},
        {"decryptInit second block first", [&](SKFAPI &t) {
             // Lc 0x1B = 27: 6 id bytes, 16 bytes of fields that end with 00 03, the three bytes
             // abc, and 00 00.
             return t.decryptInit(nullptr, nullptr, 1, 2, 3, 0x401, nullptr, 0, 0, 8, nullptr, 0, three.data(), 3);
         },
         cat({hex("80 AC 00 00 00 00 1B"), ids, hex("00 00 04 01 00 00 00 00 00 00 00 00 00 08 00 03"), three,
              hex("00 00")})},
        {"encryptFinal without input",
         [&](SKFAPI &t) { return t.encryptFinal(nullptr, nullptr, 1, 2, 3, nullptr, 5, out, &length); },
         cat({hex("80 AA 00 00 00 00 06"), ids})},
        {"importSessionKey SM2 layout", [&](SKFAPI &t) {
             // The 100-byte wrapped key is split into 96 and 4 bytes with 00 00 00 04 between
             // them. The inner length 0x6C = 108 = 4 + 96 + 4 + 4, and Lc 0x78 = 120 adds the 12
             // bytes of ids and algorithm before it.
             link().answer(hex("00 05"));
             return t.importSessionKey(nullptr, nullptr, 1, 2, 0x401, 1, 256, wrapped.data(), wrapped.size(),
                                       &handle);
         },
         cat({hex("80 A0 00 00 00 00 78 00 01 00 02 00 00 04 01 00 00 00 6C 00 00 01 00"), filled(96, 0x3D),
              hex("00 00 00 04"), filled(4, 0x3D)})},
        {"importSessionKey SM2 at 512 bits", [&](SKFAPI &t) {
             // At 512 bits the split is 160 and 16. The inner length 0xB8 = 184 = 4 + 160 + 4 +
             // 16, and Lc 0xC4 = 196.
             link().answer(hex("00 05"));
             return t.importSessionKey(nullptr, nullptr, 1, 2, 0x401, 1, 512, wrapped512.data(), wrapped512.size(),
                                       &handle);
         },
         cat({hex("80 A0 00 00 00 00 C4 00 01 00 02 00 00 04 01 00 00 00 B8 00 00 02 00"), filled(160, 0x3D),
              hex("00 00 00 10"), filled(16, 0x3D)})},
        {"importSessionKey_v2 bare key", [&](SKFAPI &t) {
             // A bare 64-byte key goes whole: inner length 0x44 = 68 = 4 + 64, Lc 0x50 = 80, and
             // 00 02 follows Lc.
             link().answer(hex("00 05"));
             return t.importSessionKey_v2(nullptr, nullptr, 1, 2, 0x401, SGD_ASYM3, 256, bare.data(), bare.size(),
                                          &handle);
         },
         cat({hex("80 A0 00 00 00 00 50 00 01 00 02 00 00 04 01 00 00 00 44 00 00 01 00"), bare, hex("00 02")})},
        {"setSymmKey", [&](SKFAPI &t) {
             // setSymmKey sends the 16-byte key with no length before it (Lc 0x18 = 24).
             // importSymmKey below puts 00 10 ahead of the key (Lc 0x1A = 26).
             link().answer(hex("00 05"));
             return t.setSymmKey(nullptr, nullptr, 1, 2, 0x401, key.data(), key.size(), &handle);
         },
         cat({hex("80 8C 00 00 00 00 18 00 01 00 02 00 00 04 01"), key, hex("00 02")})},
        {"importSymmKey", [&](SKFAPI &t) {
             link().answer(hex("00 05"));
             return t.importSymmKey(nullptr, nullptr, 1, 2, 0x401, key.data(), key.size(), &handle);
         },
         cat({hex("80 A2 00 00 00 00 1A 00 01 00 02 00 00 04 01 00 10"), key, hex("00 02")})},
        {"destroySessionKey", [&](SKFAPI &t) { return t.destroySessionKey(nullptr, nullptr, 1, 2, 3); },
         cat({hex("80 C4 00 00 00 00 06"), ids, hex("00 00")})},
        {"digestInit SHA-256 bare",
         [&](SKFAPI &t) { return t.digestInit(nullptr, nullptr, SGD_SHA256, 0, point.data(), 64, nullptr, 0); },
         hex("80 B4 00 03 00 00 00")},
        {"macInit", [&](SKFAPI &t) {
             // Lc 0x24 = 36 = 6 + 6 + 16 + 8. The _v2 form below has 0x20 = 32 and carries its
             // last argument 2 as 00 00 00 02.
             return t.macInit(nullptr, nullptr, 1, 2, 3, 0x410, iv.data(), iv.size(), 2, 0);
         },
         cat({hex("80 BC 00 00 00 00 24"), ids, hex("00 00 04 10 00 10"), iv, hex("00 00 00 01 00 00 00 00")})},
        {"macInit_v2", [&](SKFAPI &t) {
             return t.macInit_v2(nullptr, nullptr, 1, 2, 3, 0x410, iv.data(), iv.size(), 2);
         },
         cat({hex("80 BC 00 00 00 00 20"), ids, hex("00 00 04 10 00 10"), iv, hex("00 00 00 02")})},
        {"macFinal without data",
         [&](SKFAPI &t) { return t.macFinal(nullptr, nullptr, 1, 2, 3, nullptr, 0, out, &length); },
         cat({hex("80 C2 00 00 00 00 06"), ids, hex("00 10")})},
        {"hmacInit", [&](SKFAPI &t) { return t.hmacInit(nullptr, nullptr, 1, 2, 3, SGD_SHA256); },
         cat({hex("80 E8 00 00 00 00 0A"), ids, hex("00 00 00 04")})},
        {"extHMAC", [&](SKFAPI &t) {
             // Lc 0x21 = 33 = 4 (id 0x99) + 2 (00 14, which is 20) + the 20-byte key + 4 (00 00 00
             // 03) + 3 bytes of data.
             return t.extHMAC(nullptr, nullptr, 0x99, key20.data(), key20.size(), three.data(), 3, out, &length);
         },
         cat({hex("80 FA 00 00 00 00 21 00 00 00 99 00 14"), key20, hex("00 00 00 03"), three, hex("00 00")})},
        {"extSymmKeyEncrypt", [&](SKFAPI &t) {
             // Lc 0x40 = 64 = 4 + 2 + 16 key + 2 + 16 IV + 8 + 16 plaintext.
             return t.extSymmKeyEncrypt(nullptr, nullptr, 0x402, key.data(), 16, iv.data(), 16, 0, plain16.data(),
                                        16, out, &length);
         },
         cat({hex("80 F6 00 00 00 00 40 00 00 04 02 00 10"), key, hex("00 10"), iv, hex("00 00 00 00 00 00 00 10"),
              plain16, hex("00 00")})},
        {"extECCEncrypt", [&](SKFAPI &t) {
             // Lc 0x58 = 88 = 4 (bit length 256) + the 64-byte point + 4 (00 00 00 10) + 16 bytes
             // of plaintext.
             return t.extECCEncrypt(nullptr, nullptr, 256, point.data(), 64, plain16.data(), 16, &bits, out, &length);
         },
         cat({hex("80 7A 00 00 00 00 58 00 00 01 00"), point, hex("00 00 00 10"), plain16, hex("00 00")})},
        {"genExtRSAKey 2048", [&](SKFAPI &t) {
             static _COSAPI_SKF_RSAPRIVATEKEYBLOB made;
             // The bit length goes out as two bytes, 08 00 for 2048; the 4096 entry below sends 10
             // 00.
             return t.genExtRSAKey(nullptr, nullptr, 2048, &made);
         },
         hex("80 52 00 00 00 00 02 08 00 09 04")},
        {"genExtRSAKey 4096", [&](SKFAPI &t) {
             static _COSAPI_SKF_RSAPRIVATEKEYBLOB made;
             return t.genExtRSAKey(nullptr, nullptr, 4096, &made);
         },
         hex("80 52 00 00 00 00 02 10 00 12 04")},
        {"RSASignData", [&](SKFAPI &t) {
             return t.RSASignData(nullptr, nullptr, 1, 2, 1, SGD_SHA256, three.data(), 3, out, &length);
         },
         cat({hex("80 58 02 03 00 00 07 00 01 00 02"), three})},
        {"RSAVerify 2048", [&](SKFAPI &t) {
             // Only 4 bytes of the point go out, after 00 00 08 00 for 2048. Lc 00 01 11 = 273 = 4
             // + 4 + 4 + 3 + 2 + 256.
             return t.RSAVerify(nullptr, nullptr, 0, SGD_SM3, 2048, point.data(), 4, three.data(), 3, sig256.data(),
                                sig256.size());
         },
         cat({hex("80 5E 01 01 00 01 11 00 00 08 00"), filled(4, 0x08), hex("00 00 00 03"), three, hex("01 00"),
              sig256})},
        {"extRSAPriKeyOperation_v2 2048", [&](SKFAPI &t) {
             // Lc 00 05 8C = 1420 = 4 + 256 + 4 + 256 + 640 + 4 + the 256 input bytes, with 01 00
             // after.
             return t.extRSAPriKeyOperation_v2(nullptr, nullptr, &rsa, in256.data(), in256.size(), out, &length);
         },
         cat({hex("80 F0 00 00 00 05 8C 00 00 08 00"), filled(256, 0x5B), filled(4, 0x5B), filled(256, 0x5B),
              filled(640, 0x5B), hex("00 00 01 00"), in256, hex("01 00")})},
        {"genExtECCKey", [&](SKFAPI &t) {
             static _COSAPI_SKF_ECCPUBLICKEYBLOB pub;
             static _COSAPI_SKF_ECCPRIVATEKEYBLOB pri;
             // Ninety-six bytes are queued; the key-pair test below shows a 95-byte reply is
             // refused.
             link().answer(filled(96, 1));
             return t.genExtECCKey(nullptr, nullptr, 256, &pub, &pri);
         },
         hex("80 F3 00 00 00 00 02 01 00 00 00")},
        {"changeDevAuthKey_V2", [&](SKFAPI &t) {
             // A 3-byte new key is refused before anything is sent, so the expected APDU is empty.
             return t.changeDevAuthKey_V2(nullptr, nullptr, 0x401, key.data(), 16, three.data(), 3);
         },
         {}},
    };
    // The sent record and the shared length are reset for each entry, so each layout is checked
    // against exactly its own single command.
    for (const Layout &layout : layouts) {
        sent().clear();
        length = sizeof(out);
        const uint32_t rc = layout.call(token);
        if (layout.apdu.empty()) {
            EXPECT_EQ(COSAPI_ARGUMENTBAD, rc) << layout.name;
            EXPECT_TRUE(sent().empty()) << layout.name;
            continue;
        }
        ASSERT_EQ(1u, sent().size()) << layout.name;
        EXPECT_EQ(layout.apdu, sent()[0]) << layout.name;
    }
}

// ---- replies -------------------------------------------------------------------------------

TEST_F(CommandTemplate, FixedSizeRepliesOfTheWrongLengthAreRefused) {
    Bytes out(16, 0xEE);
    // A 20-byte reply to a 16-byte request is accepted and its first 16 bytes are copied. The
    // 12-byte reply next is refused.
    link().answer(Bytes(20, 7));
    EXPECT_EQ(COSAPI_OK, token.genRandom(nullptr, nullptr, out.data(), 16));
    EXPECT_EQ(Bytes(16, 7), out);
    link().answer(Bytes(12, 7));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.genRandom(nullptr, nullptr, out.data(), 16));

    _COSAPI_SKF_PinInfo pin = {1, 2, 3};
    // Four bytes where getPinInfo takes three: the reply is refused and the struct keeps its
    // earlier maxRetryCount of 1.
    link().answer(hex("0A 09 01 00"));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.getPinInfo(nullptr, nullptr, 1, 1, &pin));
    EXPECT_EQ(1, +pin.maxRetryCount);

    _COSAPI_SKF_AppOpenInfo open;
    // Eleven bytes are refused. The 10-byte reply then fills value from its first four bytes
    // (0xFF), byte2 from its sixth and word2 from its last two (0x1234).
    link().answer(Bytes(11, 1));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.openApplication(nullptr, nullptr, nullptr, 0, &open));
    link().answer(hex("00 00 00 FF 0A 0B 00 06 12 34"));
    ASSERT_EQ(COSAPI_OK, token.openApplication(nullptr, nullptr, out.data(), 3, &open));
    EXPECT_EQ(0xFFu, +open.value);
    EXPECT_EQ(0x0B, +open.byte2);
    EXPECT_EQ(0x1234, +open.word2);

    _COSAPI_SKF_FileInfo file;
    // Eleven bytes are refused for file info, and 10 bytes for container info.
    link().answer(Bytes(11, 1));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.getFileInfo(nullptr, nullptr, 1, out.data(), 1, &file));

    _COSAPI_SKF_ContainerInfo container;
    link().answer(Bytes(10, 1));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.getContainerInfo(nullptr, nullptr, 1, out.data(), 1, &container));
    // The 12-byte _v2 reply gives byte1 2 from its first byte, value1 256 from 00 00 01 00, and
    // byte2 1.
    link().answer(hex("02 00 00 01 00 00 00 00 00 01 00 99"));
    ASSERT_EQ(COSAPI_OK, token.getContainerInfo_v2(nullptr, nullptr, 1, out.data(), 1, &container));
    EXPECT_EQ(2, +container.byte1);
    EXPECT_EQ(256u, +container.value1);
    EXPECT_EQ(1, +container.byte2);

    unsigned short id = 0;
    // The first two bytes give the container id 0x1234 and the third is ignored; a one-byte reply
    // is refused.
    link().answer(hex("12 34 56"));
    ASSERT_EQ(COSAPI_OK, token.openContainer(nullptr, nullptr, 1, out.data(), 1, &id));
    EXPECT_EQ(0x1234, id);
    link().answer(hex("12"));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.openContainer(nullptr, nullptr, 1, out.data(), 1, &id));
}

TEST_F(CommandTemplate, ListsAndCertificatesFollowTheReplyCopyRule) {
    unsigned char list[8] = {0xEE, 0xEE};
    size_t length = sizeof(list);
    // An empty list still writes one 00 terminator and reports length 1; with length 0 that byte
    // does not fit.
    link().answer({});
    ASSERT_EQ(COSAPI_OK, token.enumApplication(nullptr, nullptr, list, &length));
    EXPECT_EQ(1u, length);
    EXPECT_EQ(0x00, list[0]);
    length = 0;
    link().answer({});
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, token.enumApplication(nullptr, nullptr, list, &length));
    length = 10;
    // Twenty bytes of names into a 10-byte buffer are refused, and length stays 10.
    link().answer(Bytes(20, 'a'));
    unsigned char ten[10];
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, token.enumFiles(nullptr, nullptr, 1, ten, &length));
    EXPECT_EQ(10u, length);
    // An empty container list is no answer at all.
    link().answer({});
    // Unlike the application list, an empty container list is refused outright.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.enumContainer(nullptr, nullptr, 1, list, &length));

    // A certificate is a 4-byte big-endian length followed by that many bytes; a null buffer asks
    // for the size, here 5.
    link().answer(cat({be32(5), hex("01 02 03 04 05")}));
    length = 0;
    ASSERT_EQ(COSAPI_OK, token.exportCertificate(nullptr, nullptr, 1, 2, 1, nullptr, &length));
    EXPECT_EQ(5u, length);
    // A length of 6 over 5 bytes, a reply shorter than its length field, and a length of
    // 0xFFFFFFFF are each refused, and the caller's length of 8 is left as it was.
    for (const Bytes &lie : {cat({be32(6), hex("01 02 03 04 05")}), hex("00 00 00"), cat({be32(0xFFFFFFFF)})}) {
        link().answer(lie);
        length = 8;
        EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.exportCertificate(nullptr, nullptr, 1, 2, 1, list, &length));
        EXPECT_EQ(8u, length);
    }
}

TEST_F(CommandTemplate, EccRepliesAreCutByTheirOwnLengthsAndRefusedWhenTheyLie) {
    Bytes out(512);
    size_t length = out.size();
    uint32_t bits = 0;
    unsigned char kind = 9;

    // A 256-bit reply carries 64 key bytes; bits, kind and length all come back from it.
    link().answer(cat({be32(256), Bytes(64, 1)}));
    ASSERT_EQ(COSAPI_OK, token.exportPublicKey(nullptr, nullptr, 1, 2, 1, &kind, &bits, out.data(), &length));
    EXPECT_EQ(256u, bits);
    EXPECT_EQ(1, kind);
    EXPECT_EQ(64u, length);
    // With 0 as the fifth argument and a 1024-bit reply of 132 bytes, the kind comes back 0.
    link().answer(cat({be32(1024), Bytes(132, 1)}));
    length = out.size();
    ASSERT_EQ(COSAPI_OK, token.exportPublicKey(nullptr, nullptr, 1, 2, 0, &kind, &bits, out.data(), &length));
    EXPECT_EQ(0, kind);
    // Seventy bytes after a 256-bit header are refused, after bits has already been written.
    link().answer(cat({be32(256), Bytes(70, 1)}));
    bits = 0;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              token.exportPublicKey(nullptr, nullptr, 1, 2, 1, &kind, &bits, out.data(), &length));
    EXPECT_EQ(256u, bits);  // set before the key's length is judged
    uint32_t type = 0;
    link().answer(cat({be32(64), Bytes(64, 1)}));
    length = out.size();
    // The _v2 form gives a type code in place of the kind byte, here SGD_ASYM3.
    ASSERT_EQ(COSAPI_OK, token.exportPublicKey_v2(nullptr, nullptr, 1, 2, 1, &type, &bits, out.data(), &length));
    EXPECT_EQ(SGD_ASYM3, type);

    // The session-key handle of 80 86: bytes 2-3 in the first form, 0-1 in the second.
    const Bytes pub(64, 2);
    unsigned short handle = 0;
    // The first form reads the handle from bytes 2 and 3 of the four-byte reply, giving 0x1234,
    // and its command ends in 00 04.
    link().answer(hex("00 00 12 34"));
    ASSERT_EQ(COSAPI_OK, token.generateKeyWithECC(nullptr, nullptr, 1, 2, 3, 256, pub.data(), 64, 256, pub.data(),
                                                  64, pub.data(), 4, &handle));
    EXPECT_EQ(0x1234, handle);
    EXPECT_EQ(hex("00 04"), Bytes(sent().back().end() - 2, sent().back().end()));
    link().answer(hex("00 00 12 34"));
    // The second form reads bytes 0 and 1 of the same reply, giving 0.
    ASSERT_EQ(COSAPI_OK, token.generateKeyWithECC_v2(nullptr, nullptr, 1, 2, 3, 256, pub.data(), 64, 256,
                                                     pub.data(), 64, pub.data(), 4, &handle));
    EXPECT_EQ(0, handle);
    // A two-byte reply cannot hold bytes 2 and 3, so the first form refuses it.
    link().answer(hex("00 00"));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.generateKeyWithECC(nullptr, nullptr, 1, 2, 3, 256, pub.data(), 64,
                                                                    256, pub.data(), 64, pub.data(), 4, &handle));

    // A session key exported under a public key: blob, then its handle.
    const Bytes blob = cat({be32(256), Bytes(64, 3), Bytes(32, 4), be32(16), Bytes(16, 5)});
    link().answer(cat({blob, hex("00 07")}));
    length = out.size();
    ASSERT_EQ(COSAPI_OK, token.eccExportSessionKey(nullptr, nullptr, 1, 2, 0x401, pub.data(), 64, 0, &bits,
                                                   out.data(), &length, &handle));
    EXPECT_EQ(112u, length);
    EXPECT_EQ(7, handle);
    EXPECT_EQ(cat({Bytes(64, 3), Bytes(32, 4), Bytes(16, 5)}), Bytes(out.begin(), out.begin() + 112));
    // The inner length says 17 but only 16 bytes follow before the handle, so the reply is
    // refused.
    const Bytes lying = cat({be32(256), Bytes(64, 3), Bytes(32, 4), be32(17), Bytes(16, 5), hex("00 07")});
    link().answer(lying);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.eccExportSessionKey(nullptr, nullptr, 1, 2, 0x401, pub.data(), 64,
                                                                     0, &bits, out.data(), &length, &handle));
    // A bit length of 0xFFFFFFF0 followed by 64 bytes is refused by extECCEncrypt.
    link().answer(cat({be32(0xFFFFFFF0), Bytes(64, 3)}));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.extECCEncrypt(nullptr, nullptr, 256, pub.data(), 64, pub.data(), 4,
                                                               &bits, out.data(), &length));

    // Decryption: a plaintext length past the reply.
    const Bytes cipher = Bytes(64 + 32 + 4, 6);
    // The reply claims 9 bytes of plaintext but carries 8.
    link().answer(cat({be32(9), Bytes(8, 1)}));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.extECCDecrypt(nullptr, nullptr, 256, pub.data(), 32, cipher.data(),
                                                               cipher.size(), out.data(), &length));
    // Signatures: r || s after the bit length, or of the key's size.
    link().answer(cat({be32(256), Bytes(63, 1)}));
    bits = 0;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              token.eccSignData(nullptr, nullptr, 1, 2, SKF_SIGN_DIGEST, nullptr, 0, pub.data(), 32, &bits,
                                out.data(), &length));
    EXPECT_EQ(256u, bits);
    // extECCSign gets no bit length, so its 63-byte reply is judged against the 256-bit key's
    // size.
    link().answer(Bytes(63, 1));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.extECCSign(nullptr, nullptr, 256, pub.data(), 32, pub.data(), 32,
                                                            out.data(), &length));

    // Agreement: a null first buffer asks for the first point's length only.
    const Bytes twoPoints = cat({be32(256), Bytes(64, 1), be32(256), Bytes(64, 2), be32(9)});
    // The reply holds two points, each a bit length and 64 bytes, then a 4-byte agreement value of
    // 9.
    link().answer(twoPoints);
    uint32_t bits2 = 0, agreement = 0;
    size_t length2 = 0;
    length = 0;
    // With both buffers null, the first length reports 64, the second length stays 0, and the
    // agreement value is still read.
    ASSERT_EQ(COSAPI_OK, token.generateAgreementDataWithECC_v2(nullptr, nullptr, 1, 2, 0x401, pub.data(), 4, &bits,
                                                               nullptr, &length, &bits2, nullptr, &length2,
                                                               &agreement));
    EXPECT_EQ(64u, length);
    EXPECT_EQ(0u, length2);
    EXPECT_EQ(9u, agreement);
    // A point followed by 00 01 00 05: the handle, 5, is taken from the last two bytes.
    link().answer(cat({be32(256), Bytes(64, 1), hex("00 01 00 05")}));
    length = out.size();
    ASSERT_EQ(COSAPI_OK, token.generateAgreementDataAndKeyWithECC(nullptr, nullptr, 1, 2, 0x401, 256, pub.data(),
                                                                  64, 256, pub.data(), 64, pub.data(), 4, pub.data(),
                                                                  4, &bits, out.data(), &length, &handle));
    EXPECT_EQ(5, handle);
}

TEST_F(CommandTemplate, KeyPairRepliesShorterThanTheKeyAreRefused) {
    _COSAPI_SKF_RSAPRIVATEKEYBLOB key;
    std::memset(&key, 0xCC, sizeof(key));
    // 579 bytes are too short for a 1024-bit key pair, so the blob is left untouched, bitLen
    // included.
    link().answer(Bytes(579, 1));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.genExtRSAKey(nullptr, nullptr, 1024, &key));
    EXPECT_EQ(0xCCCCCCCCu, key.bitLen);
    // 1000 bits: n 125, h 62, 564 bytes in all.
    link().answer(Bytes(564, 1));
    // A 1000-bit reply fills the modulus through index 124 and the coefficient through index 61;
    // the bytes after them keep their CC.
    ASSERT_EQ(COSAPI_OK, token.genExtRSAKey_v2(nullptr, nullptr, 1000, &key));
    EXPECT_EQ(1000u, key.bitLen);
    EXPECT_EQ(1, key.modulus[124]);
    EXPECT_EQ(0xCC, key.modulus[125]);
    EXPECT_EQ(1, key.coefficient[61]);
    EXPECT_EQ(0xCC, key.coefficient[62]);

    _COSAPI_SKF_ECCPUBLICKEYBLOB pub;
    _COSAPI_SKF_ECCPRIVATEKEYBLOB pri;
    // Ninety-five bytes are one short of the 96 the layout test queues for a 256-bit pair.
    link().answer(Bytes(95, 1));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.genExtECCKey(nullptr, nullptr, 256, &pub, &pri));

    unsigned short handle = 0x55;
    unsigned char out[8] = {0};
    size_t length = sizeof(out);
    // A one-byte reply cannot hold the handle; the refusal leaves 0x55 in place.
    link().answer(hex("01"));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, token.RSAExportSessionKey(nullptr, nullptr, 1, 2, 0x401, 1024, out, 4,
                                                                     out, &length, &handle));
    EXPECT_EQ(0x55, handle);
    // Here the handle comes first (00 09) and the 128-byte blob follows, the reverse of the ECC
    // export above; a null buffer gets the length 128.
    link().answer(cat({hex("00 09"), Bytes(128, 1)}));
    length = 0;
    ASSERT_EQ(COSAPI_OK, token.RSAExportSessionKey(nullptr, nullptr, 1, 2, 0x401, 1024, out, 4, nullptr, &length,
                                                   &handle));
    EXPECT_EQ(128u, length);
    EXPECT_EQ(9, handle);
    // A one-byte reply to importSymmKey is refused, since the handle takes two bytes.
    link().answer(hex("07"));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              token.importSymmKey(nullptr, nullptr, 1, 2, 0x401, out, 8, &handle));
}

TEST_F(CommandTemplate, FileReadsAnswerSizesBeforeSending) {
    unsigned char out[8] = {'F'};
    size_t length = 4000;
    // Asking for 5000 bytes with room for 4000 is refused and 4000 is left in length; with room
    // for 6000 and no data buffer the size 5000 is reported.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, token.readFile(nullptr, nullptr, 1, 0, 5000, out, 1, nullptr, &length));
    EXPECT_EQ(4000u, length);
    length = 6000;
    EXPECT_EQ(COSAPI_OK, token.readFile(nullptr, nullptr, 1, 0, 5000, out, 1, nullptr, &length));
    EXPECT_EQ(5000u, length);
    // A read of zero bytes succeeds, and neither it nor the size queries wrote to the link.
    EXPECT_EQ(COSAPI_OK, token.readFile(nullptr, nullptr, 1, 0, 0, out, 1, out, &length));
    EXPECT_TRUE(sent().empty());
    // A whole 64 KiB file: Le 65536 goes out as 00 00; a chunk shorter than asked is not taken.
    std::vector<unsigned char> whole(65536);
    length = whole.size();
    // 4095 bytes come back for a first chunk that asked for more, so the read is refused after one
    // command, and the caller's length stays 65536.
    link().answer(Bytes(4095, 9));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              token.readFile(nullptr, nullptr, 1, 0, whole.size(), out, 1, whole.data(), &length));
    ASSERT_EQ(1u, sent().size());
    // Bytes 9 to 14 of the single command, taken as they are.
    EXPECT_EQ(hex("00 00 10 00 00 01"), Bytes(sent()[0].begin() + 9, sent()[0].begin() + 15));
    EXPECT_EQ(hex("00 00"), Bytes(sent()[0].end() - 2, sent()[0].end()));
    EXPECT_EQ(65536u, length);
}

TEST_F(CommandTemplate, AnHmacInitTheTokenRefusesKeepsTheLength) {
    // The refused init leaves m_hmacLen at 0.
    link().answer({}, 0x6985);
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, token.hmacInit(nullptr, nullptr, 1, 2, 3, SGD_SHA1));
    EXPECT_EQ(0u, token.m_hmacLen);
    // The accepted SHA-1 init sets m_hmacLen to 20.
    ASSERT_EQ(COSAPI_OK, token.hmacInit(nullptr, nullptr, 1, 2, 3, SGD_SHA1));
    EXPECT_EQ(20u, token.m_hmacLen);
    link().answer({}, 0x6985);
    // A later refused SM3 init keeps the 20 from before.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, token.hmacInit(nullptr, nullptr, 1, 2, 3, SGD_SM3));
    EXPECT_EQ(20u, token.m_hmacLen);
}

}  // namespace
