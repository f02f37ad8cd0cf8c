// What every token class does on the emulated token, whatever its transport:
// one suite over the rows of tokenBindings(). The APDUs are checked as the
// token received them; what the host computes (cryptograms, MACs) and what
// the token returns (signatures, ciphertexts, digests, keys) are checked
// against raw OpenSSL EVP.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_SKFToken.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "tests/COSAPI/api/skf/TokenCheckSupport.h"
#include "tests/COSAPI/api/skf/TokenOps.h"
#include "tests/COSAPI/api/skf/TokenRig.h"
#include "tests/COSAPI/api/skf/TokenSession.h"

namespace {

using namespace skftest;
using namespace cosapi::skf;
using bvemu::token::TokenFault;
using bvemu::token::TokenFaultKind;

// Adds nothing to TokenSuite. The binding parameter comes from tokenBindings() through the
// instantiation at the end, so every TEST_P below runs once for each binding and is named by
// bindingName.
class TokenBehaviour : public TokenSuite {};

// getDevInfo and getDevInfo_v2 send the same command and differ only in how they fill the record.
// The first leaves multi-byte fields as stored, and the _v2 form puts them in host order; the
// __builtin_bswap comparisons below make that visible.
TEST_P(TokenBehaviour, DeviceInformationComesAsStoredOrInHostOrder) {
    _COSAPI_SKF_DevInfo stored, host;
    ASSERT_EQ(COSAPI_OK, api().getDevInfo(h(), c(), &stored));
    ASSERT_EQ(COSAPI_OK, api().getDevInfo_v2(h(), c(), &host));
    // One command for each call, and the second repeats the first byte for byte, so any difference
    // between the two records comes from the host side.
    ASSERT_EQ(2u, sent().size());
    EXPECT_EQ(hex("80 04 00 00 00 00 00"), sent()[0]);
    EXPECT_EQ(sent()[0], sent()[1]);
    EXPECT_STREQ(bvemu::token::kDefaultManufacturer.c_str(), stored.manufacturer);
    EXPECT_STREQ(bvemu::token::kDefaultSerialNumber.c_str(), host.serialNumber);
    // The unary plus gives EXPECT_EQ a plain value instead of a reference to the record field.
    // totalSpace is the default in the _v2 record and its byte-reversed form in the stored one.
    EXPECT_EQ(bvemu::token::kDefaultTotalSpace, +host.totalSpace);
    EXPECT_EQ(__builtin_bswap32(bvemu::token::kDefaultTotalSpace), +stored.totalSpace);
    EXPECT_EQ(SGD_SM4_ECB, +host.devAuthAlgId);
    EXPECT_EQ(4096, +host.extValue[0]);
    // Worked: 4096 is 0x1000, so the stored record read on the host holds
    // __builtin_bswap16(0x1000), which is 0x0010.
    EXPECT_EQ(__builtin_bswap16(4096), +stored.extValue[0]);
    // The version fields stay as they came in both forms.
    EXPECT_EQ(0, std::memcmp(stored.hwVersion, host.hwVersion, 2));
    // The first hardware version byte is 0x01 in the host-order record, and the memcmp above shows
    // both records carry the same two version bytes.
    EXPECT_EQ(0x01, host.hwVersion[0]);
}

// Covers random bytes, device authentication with the right and a wrong key, and an algorithm id
// the token refuses.
TEST_P(TokenBehaviour, RandomBytesAndDeviceAuthentication) {
    Bytes random(16);
    ASSERT_EQ(COSAPI_OK, api().genRandom(h(), c(), random.data(), random.size()));
    // Le 0x10 asks for exactly the 16 bytes requested. A result of 16 zero bytes would mean the
    // reply never reached the buffer.
    EXPECT_EQ(hex("80 50 00 00 00 00 10"), sent().at(0));
    EXPECT_NE(Bytes(16, 0), random);

    // authenticate with its default key succeeds. The same helper with a wrong 16-byte key then
    // gets the code mapped from the token's verify-failure status.
    EXPECT_EQ(COSAPI_OK, authenticate(*rig));
    EXPECT_EQ(0x00, sent().back()[3]);  // P2 0: SM4
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, authenticate(*rig, Bytes(16, 0x55)));
    // An SSF33 id goes out with P2 1; this token does not offer it.
    const Bytes block(16, 1);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api().devAuth(h(), c(), 0x201, block.data(), block.size()));
    // The refusal comes from the token, not the host: the command still went out, and its P2 is 1.
    EXPECT_EQ(0x01, sent().back()[3]);
}

// verifyPin takes two exchanges: an 8-byte challenge, then a cryptogram computed from the PIN and
// that challenge. A wrong PIN costs one retry, as getPinInfo shows.
TEST_P(TokenBehaviour, PinVerificationSendsAChallengeThenItsCryptogram) {
    const ApiSession s = openApiSession(*rig);
    // forget() drops the traffic recorded while the session was opened, so sent() starts with the
    // verify.
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().verifyPin(h(), c(), kUserPin, s.app, bytesOf(kUserSecret).data(), kUserSecret.size()));
    ASSERT_EQ(2u, sent().size());
    EXPECT_EQ(hex("80 50 00 00 00 00 08"), sent()[0]);
    // P2 01 selects the user PIN here. Lc 0x12 is 18 data bytes: the 2-byte application id
    // followed by the 16-byte cryptogram, so the command is 7 + 18 = 25 bytes.
    EXPECT_EQ(cat({hex("80 18 00 01 00 00 12"), be16(s.app)}), head(sent()[1], 9));
    EXPECT_EQ(7u + 18u, sent()[1].size());

    _COSAPI_SKF_PinInfo info;
    ASSERT_EQ(COSAPI_OK, api().getPinInfo(h(), c(), kUserPin, s.app, &info));
    // A fresh user PIN reports 3 tries allowed and 3 left; after one wrong PIN, 2 are left.
    EXPECT_EQ(3, +info.maxRetryCount);
    EXPECT_EQ(3, +info.remainRetryCount);
    const std::string wrong = "user-9";
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL,
              api().verifyPin(h(), c(), kUserPin, s.app, bytesOf(wrong).data(), wrong.size()));
    ASSERT_EQ(COSAPI_OK, api().getPinInfo(h(), c(), kUserPin, s.app, &info));
    EXPECT_EQ(2, +info.remainRetryCount);
    // The second form derives the PIN key with SM3.
    EXPECT_EQ(COSAPI_OK, api().verifyPin_v2(h(), c(), kUserPin, s.app, bytesOf(kUserSecret).data(), kUserSecret.size()));
}

// changePin sends a challenge, then one secure-messaging command whose last 4 bytes are a MAC. The
// test recomputes the MAC with commandMac over the PIN key and the token's challenge.
TEST_P(TokenBehaviour, ChangingAPinCarriesTheCommandMacThatEvpComputes) {
    const ApiSession s = openApiSession(*rig);
    rig->forget();
    const std::string next = "user-2";
    ASSERT_EQ(COSAPI_OK, api().changePin(h(), c(), kUserPin, s.app, bytesOf(kUserSecret).data(), kUserSecret.size(),
                                         bytesOf(next).data(), next.size()));
    // exchanges() pairs each command with the reply the token gave to it; the challenge is read
    // from the reply of the first exchange.
    const auto exchanges = rig->exchanges();
    ASSERT_EQ(2u, exchanges.size());
    EXPECT_EQ(hex("80 50 00 00 00 00 08"), exchanges[0].command);
    const Bytes &command = exchanges[1].command;
    // 7-byte header, 2-byte application id, 32 bytes of PIN material and a 4-byte MAC: 45 bytes,
    // with Lc 0x26 = 38 = 2 + 32 + 4.
    ASSERT_EQ(7u + 2u + 32u + 4u, command.size());
    EXPECT_EQ(hex("84 16 00 01 00 00 26"), head(command, 7));
    // The 48-byte MAC input: the header with Lc 26 (MAC included), the 34
    // data bytes, 80 and six zeros.
    const Bytes macInput = cat({hex("84 16 00 01 00 00 26"), Bytes(command.begin() + 7, command.end() - 4),
                                hex("80 00 00 00 00 00 00")});
    // 7 + 34 + 7 = 48 bytes, three whole 16-byte blocks. The 34 data bytes are the command without
    // its header and its trailing MAC.
    ASSERT_EQ(48u, macInput.size());
    // Only the first 8 bytes of the reply are the challenge; the status word follows them.
    const Bytes challenge = head(exchanges[0].reply, 8);
    EXPECT_EQ(commandMac(pinKey(kUserSecret), challenge, macInput), tail(command, 4));

    // After the change the new PIN verifies and the old one is refused, so the token stored the
    // new value.
    EXPECT_EQ(COSAPI_OK, api().verifyPin(h(), c(), kUserPin, s.app, bytesOf(next).data(), next.size()));
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL,
              api().verifyPin(h(), c(), kUserPin, s.app, bytesOf(kUserSecret).data(), kUserSecret.size()));
    // Back with the SM3 form, then the administrator unlocks a new user PIN.
    EXPECT_EQ(COSAPI_OK, api().changePin_v2(h(), c(), kUserPin, s.app, bytesOf(next).data(), next.size(),
                                            bytesOf(kUserSecret).data(), kUserSecret.size()));
    // unlockPin authenticates with the administrator PIN and sets a new user PIN; its command goes
    // out with class 84 and INS 1A.
    const std::string third = "user-3";
    EXPECT_EQ(COSAPI_OK, api().unlockPin(h(), c(), s.app, bytesOf(kAdminSecret).data(), kAdminSecret.size(),
                                         bytesOf(third).data(), third.size()));
    EXPECT_EQ(hex("84 1A 00 00"), head(sent().back(), 4));
    EXPECT_EQ(COSAPI_OK, api().verifyPin(h(), c(), kUserPin, s.app, bytesOf(third).data(), third.size()));
    // unlockPin_v2 puts the user PIN back to kUserSecret, and the last verify checks that the SM3
    // form took effect.
    EXPECT_EQ(COSAPI_OK, api().unlockPin_v2(h(), c(), s.app, bytesOf(kAdminSecret).data(), kAdminSecret.size(),
                                            bytesOf(kUserSecret).data(), kUserSecret.size()));
    EXPECT_EQ(COSAPI_OK, api().verifyPin(h(), c(), kUserPin, s.app, bytesOf(kUserSecret).data(), kUserSecret.size()));
}

// The device key changes under secure messaging with ECB only, or in clear with
// changeDevAuthKey_Plain. After each change, only the new key authenticates.
TEST_P(TokenBehaviour, TheDeviceKeyChangesUnderItsMacOrInClear) {
    const Bytes current = bvemu::token::kDefaultDeviceKey;
    const Bytes next = counting(16, 0x30);
    ASSERT_EQ(COSAPI_OK, authenticate(*rig));
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().changeDevAuthKey(h(), c(), SGD_SM4_ECB, current.data(), current.size(), next.data(),
                                                next.size()));
    // Class 84 and Lc 0x14: 20 data bytes for a 16-byte new key.
    EXPECT_EQ(hex("84 12 00 00 00 00 14"), head(sent().back(), 7));
    // The old key is now refused and the new one accepted, so the change was carried out on the
    // token.
    EXPECT_EQ(COSAPI_DEV_PIN_VERIFY_FAIL, authenticate(*rig, current));
    ASSERT_EQ(COSAPI_OK, authenticate(*rig, next));

    // CBC needs an IV this command has no room for: nothing is sent.
    rig->forget();
    // The host refuses SGD_SM4_CBC before anything is sent, which sent().empty() confirms.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().changeDevAuthKey(h(), c(), SGD_SM4_CBC, next.data(), next.size(),
                                                         current.data(), current.size()));
    EXPECT_TRUE(sent().empty());
    // The plain form sends class 80, Lc 0x10 and the 16 key bytes as they are, with nothing else
    // after them.
    ASSERT_EQ(COSAPI_OK, api().changeDevAuthKey_Plain(h(), c(), current.data(), current.size()));
    EXPECT_EQ(cat({hex("80 12 00 00 00 00 10"), current}), sent().back());
    // Ending on the default key again lets authenticate succeed with the original value.
    EXPECT_EQ(COSAPI_OK, authenticate(*rig, current));
}

// The fingerprint set's finished states (6F D1, 6F E1, 6F F1) end only a
// fingerprint command successfully: a PIN, device-key or data command they
// answer has not been carried out.
TEST_P(TokenBehaviour, OnlyNinetyZeroEndsATokenCommandSuccessfully) {
    // Each row pairs the INS the fault is armed for with a call that sends that INS. Matching on
    // INS makes the injected status answer that command and not the challenge sent before it.
    const ApiSession s = openApiSession(*rig);
    const Bytes pin = bytesOf(kUserSecret);
    _COSAPI_SKF_DevInfo info;
    const std::vector<std::pair<int, std::function<uint32_t()>>> commands = {
        {0x18, [&] { return api().verifyPin(h(), c(), kUserPin, s.app, pin.data(), pin.size()); }},
        {0x18, [&] { return api().verifyPin_v2(h(), c(), kUserPin, s.app, pin.data(), pin.size()); }},
        {0x10, [&] { return authenticate(*rig); }},
        {0x12, [&] {
             // Changing the key to itself keeps the device key the same whichever way the call
             // ends, so later rows still authenticate with the default.
             const Bytes &key = bvemu::token::kDefaultDeviceKey;
             return api().changeDevAuthKey(h(), c(), SGD_SM4_ECB, key.data(), key.size(), key.data(), key.size());
         }},
        {0x04, [&] { return api().getDevInfo(h(), c(), &info); }},
    };
    // 3 statuses times 5 commands gives 15 calls, and each one must map to COSAPI_UNKOWN instead
    // of success.
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        for (size_t i = 0; i < commands.size(); ++i) {
            SCOPED_TRACE(testing::Message() << std::hex << status << " command " << i);
            TokenFault fault;
            fault.kind = TokenFaultKind::Status;
            fault.ins = commands[i].first;
            fault.status = status;
            // A fault is injected before every single call. The verifyPin after the loop succeeds,
            // so by then none of them is still in effect.
            rig->token().injectFault(fault);
            EXPECT_EQ(COSAPI_UNKOWN, commands[i].second());
        }
    }
    // The token's own answers still count.
    EXPECT_EQ(COSAPI_OK, api().verifyPin(h(), c(), kUserPin, s.app, pin.data(), pin.size()));
}

// Device management follows the same rule: the information record (80 04)
// and the firmware erase (80 ED) answered with a finished fingerprint state
// have not been carried out.
TEST_P(TokenBehaviour, DeviceManagementSucceedsOnlyOnNinetyZero) {
    // Only DevAPI_SKFToken has the 80 04 and 80 ED commands checked here; any other device
    // management skips the whole test.
    DevAPI &dev = *rig->instance().m_devAPI;
    if (!dynamic_cast<DevAPI_SKFToken *>(&dev)) GTEST_SKIP() << "its device management has other commands";
    // tokenEraseGuard fills a guard of kTokenEraseGuardLength bytes on the host, and the same
    // bytes go into the token's settings, so the host and the token hold one guard value.
    Bytes guard(cosapi::devmgmt::kTokenEraseGuardLength);
    cosapi::devmgmt::tokenEraseGuard(guard.data());
    rig->token().withState([&](bvemu::token::TokenState &st) { st.settings.eraseGuard = guard; });
    const std::vector<std::pair<int, std::function<uint32_t()>>> commands = {
        {0x04, [&] {
             _COSAPI_DevInfo info{};
             return dev.getDeviceInfo(h(), c(), COSAPI_DEVINFO_SERIALNUMBER, &info);
         }},
        {0xED, [&] { return dev.clearCOS(h(), c()); }},
    };
    // Counts the cases actually checked, so the final EXPECT_LT fails if every case was skipped as
    // not offered.
    size_t checked = 0;
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        for (const auto &k : commands) {
            SCOPED_TRACE(testing::Message() << std::hex << status << " command " << k.first);
            // The fault is armed for one command with this INS. clearFaults right after the call
            // removes it if the call never sent that command.
            fault(TokenFaultKind::Status, k.first, 1, status);
            rig->forget();
            const uint32_t rc = k.second();
            rig->token().clearFaults();
            // A command the class does not offer sends nothing.
            if (rc == COSAPI_NOT_SUPPORTED && sent().empty()) continue;
            ASSERT_FALSE(sent().empty());
            // The command that got the status is the first one sent and carries the INS under
            // test.
            EXPECT_EQ(k.first, sent()[0].at(1));
            EXPECT_EQ(COSAPI_UNKOWN, rc);
            ++checked;
        }
    }
    EXPECT_LT(0u, checked);
}

// Each file transfer is split into several APDUs, and the split sizes differ between writing and
// reading. The application and the file are set up, used and removed in order, with the command
// layouts checked along the way.
TEST_P(TokenBehaviour, FilesMoveInChunksOfTheirOwnLengths) {
    ASSERT_EQ(COSAPI_OK, authenticate(*rig));
    const Struct_cosAPPLICATIONINFO info = applicationInfo(kApplication, kAdminSecret, kUserSecret);
    ASSERT_EQ(COSAPI_OK, api().createApplication(h(), c(), &info));
    // Lc 0x50 is 80 data bytes. The first 32 are compared with field32 of the application name,
    // giving 7 + 32 = 39 bytes.
    EXPECT_EQ(cat({hex("80 20 00 00 00 00 50"), field32(kApplication)}), head(sent().back(), 39));
    size_t length = 0;
    // The first enumApplication with a null buffer only reports the length; the second fills a
    // buffer of that size.
    ASSERT_EQ(COSAPI_OK, api().enumApplication(h(), c(), nullptr, &length));
    Bytes list(length);
    ASSERT_EQ(COSAPI_OK, api().enumApplication(h(), c(), list.data(), &length));
    // The list is the name followed by two zero bytes.
    EXPECT_EQ(cat({bytesOf(kApplication), {0, 0}}), list);
    const uint16_t app = openApp(*rig);

    const std::string name = "DATA01";
    const _COSAPI_SKF_FileAttr attributes = anyoneFile(name, 10000);
    ASSERT_EQ(COSAPI_OK, api().createFile(h(), c(), app, &attributes));
    // Create file puts the application id in P1 and P2, and Lc 0x2C gives 44 data bytes for the
    // attributes.
    EXPECT_EQ(cat({{0x80, 0x30}, be16(app), hex("00 00 2C")}), head(sent().back(), 7));

    const Bytes data = counting(10000);
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().writeFile(h(), c(), app, 0, bytesOf(name).data(), name.size(), data.data(),
                                         data.size()));
    const std::vector<Bytes> commands = sent();
    ASSERT_EQ(3u, commands.size());
    // 4080 + 4080 + 1840 = 10000. With the 6-byte name, a full chunk makes a data field of 2 + 2 +
    // 2 + 6 + 2 + 4080 = 4094 bytes, shown as 0x0FFE in the three-byte Lc.
    const size_t writes[] = {4080, 4080, 1840};
    for (size_t k = 0; k < 3; ++k) {
        const Bytes &cmd = commands[k];
        // Field layout: application id, offset, name length, name, chunk length, then the chunk
        // data.
        const size_t field = 2 + 2 + 2 + name.size() + 2 + writes[k];
        EXPECT_EQ(cat({hex("80 3A 00 00 00"), be16(static_cast<uint32_t>(field)), be16(app),
                       be16(static_cast<uint32_t>(4080 * k)), be16(6), bytesOf(name),
                       be16(static_cast<uint32_t>(writes[k]))}),
                  head(cmd, 7 + 14))
            << k;
        // The total size shows that nothing follows the chunk.
        EXPECT_EQ(7 + field, cmd.size()) << k;
    }

    rig->forget();
    Bytes back(10000);
    length = back.size();
    ASSERT_EQ(COSAPI_OK, api().readFile(h(), c(), app, 0, back.size(), bytesOf(name).data(), name.size(),
                                        back.data(), &length));
    EXPECT_EQ(data, back);
    ASSERT_EQ(3u, sent().size());
    // Reads are split 4096 + 4096 + 1808 = 10000, different from the write split.
    const size_t reads[] = {4096, 4096, 1808};
    for (size_t k = 0; k < 3; ++k) {
        // Lc 0x0E = 14: application id, offset, chunk length, name length, the 6-byte name. Then
        // 27 10 (10000) ends every one of the three commands.
        EXPECT_EQ(cat({hex("80 38 00 00 00 00 0E"), be16(app), be16(static_cast<uint32_t>(4096 * k)),
                       be16(static_cast<uint32_t>(reads[k])), be16(6), bytesOf(name), hex("27 10")}),
                  sent()[k])
            << k;
    }

    _COSAPI_SKF_FileInfo fileInfo;
    ASSERT_EQ(COSAPI_OK, api().getFileInfo(h(), c(), app, bytesOf(name).data(), name.size(), &fileInfo));
    // The file keeps the size it was written with, and readRights 0xFF is what anyoneFile asks
    // for.
    EXPECT_EQ(10000u, +fileInfo.fileSize);
    EXPECT_EQ(0xFFu, +fileInfo.readRights);
    length = 0;
    ASSERT_EQ(COSAPI_OK, api().enumFiles(h(), c(), app, nullptr, &length));
    // The file list is "DATA01" and two terminating zeros, 8 bytes.
    EXPECT_EQ(name.size() + 2, length);
    ASSERT_EQ(COSAPI_OK, api().deleteFile(h(), c(), app, bytesOf(name).data(), name.size()));
    // Only one[0] starts as 0xEE. After the last file is deleted, the list is one zero byte, and
    // that byte overwrites the 0xEE.
    unsigned char one[4] = {0xEE};
    length = sizeof(one);
    ASSERT_EQ(COSAPI_OK, api().enumFiles(h(), c(), app, one, &length));
    EXPECT_EQ(1u, length);
    EXPECT_EQ(0x00, one[0]);
    EXPECT_EQ(COSAPI_OK, api().closeApplication(h(), c(), app));
    EXPECT_EQ(cat({hex("80 28 00 00 00 00 02"), be16(app)}), sent().back());
    EXPECT_EQ(COSAPI_OK, api().deleteApplication(h(), c(), bytesOf(kApplication).data(), kApplication.size()));
    _COSAPI_SKF_AppOpenInfo open;
    // After deleteApplication, opening by the same name gives COSAPI_APP_NOT_FOUND.
    EXPECT_EQ(COSAPI_APP_NOT_FOUND, api().openApplication(h(), c(), bytesOf(kApplication).data(),
                                                           kApplication.size(), &open));
}

// A read that starts at a nonzero offset moves the offset in each chunk command. A reply longer
// than defined is refused without touching the output record.
TEST_P(TokenBehaviour, ReadsFromAnOffsetAndRepliesOfTheWrongLength) {
    const ApiSession s = openApiSession(*rig);
    // The container id is the one the token handed out.
    const Bytes created = rig->exchanges().back().reply;
    EXPECT_EQ(cat({be16(s.container), hex("90 00")}), created);

    const std::string name = "OFS";
    const _COSAPI_SKF_FileAttr attributes = anyoneFile(name, 10100);
    ASSERT_EQ(COSAPI_OK, api().createFile(h(), c(), s.app, &attributes));
    const Bytes data = counting(10100, 9);
    ASSERT_EQ(COSAPI_OK, api().writeFile(h(), c(), s.app, 0, bytesOf(name).data(), name.size(), data.data(),
                                         data.size()));
    rig->forget();
    // 10000 bytes from offset 100 of a 10100-byte file reach exactly its end, so back must equal
    // data[100..10099].
    Bytes back(10000);
    size_t length = back.size();
    ASSERT_EQ(COSAPI_OK, api().readFile(h(), c(), s.app, 100, back.size(), bytesOf(name).data(), name.size(),
                                        back.data(), &length));
    EXPECT_EQ(Bytes(data.begin() + 100, data.end()), back);
    const std::vector<Bytes> commands = sent();
    ASSERT_EQ(3u, commands.size());
    const size_t reads[] = {4096, 4096, 1808};
    for (size_t k = 0; k < 3; ++k) {
        // Bytes 7 to 12 are application id, offset and chunk length. Offsets run 100, 4196, 8292
        // with chunks of 4096, 4096, 1808.
        EXPECT_EQ(cat({be16(s.app), be16(static_cast<uint32_t>(100 + 4096 * k)),
                       be16(static_cast<uint32_t>(reads[k]))}),
                  Bytes(commands[k].begin() + 7, commands[k].begin() + 13))
            << k;
        EXPECT_EQ(hex("27 10"), tail(commands[k], 2)) << k;
    }

    // OPEN APPLICATION answers exactly 10 bytes; 11 leave the record alone.
    TokenFault longer;
    longer.kind = TokenFaultKind::OverLong;
    longer.ins = 0x26;
    rig->token().injectFault(longer);
    _COSAPI_SKF_AppOpenInfo open;
    // Filling the record with 0x5A makes any write visible. word2 still reads 0x5A5A after the
    // refused reply, so nothing was copied.
    std::memset(&open, 0x5A, sizeof(open));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              api().openApplication(h(), c(), bytesOf(kApplication).data(), kApplication.size(), &open));
    EXPECT_EQ(0x5A5A, +open.word2);
}

// Covers enumeration, certificate import and export, reopening, and deletion of a container.
TEST_P(TokenBehaviour, ContainersHoldTheirCertificates) {
    const ApiSession s = openApiSession(*rig);
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, api().enumContainer(h(), c(), s.app, nullptr, &length));
    Bytes list(length);
    ASSERT_EQ(COSAPI_OK, api().enumContainer(h(), c(), s.app, list.data(), &length));
    EXPECT_EQ(cat({bytesOf(kContainer), {0, 0}}), list);
    _COSAPI_SKF_ContainerInfo info;
    ASSERT_EQ(COSAPI_OK,
              api().getContainerInfo(h(), c(), s.app, bytesOf(kContainer).data(), kContainer.size(), &info));
    EXPECT_EQ(0, +info.byte1);  // no key pair yet

    const Bytes certificate = counting(1000, 0x40);
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().importCertificate(h(), c(), s.app, s.container, 1, certificate.data(),
                                                 certificate.size()));
    // Lc 0x03F1 = 1009 = 2 (app) + 2 (container) + 1 (the flag 1 passed) + 4 (length 0x3E8 = 1000)
    // + 1000 certificate bytes.
    EXPECT_EQ(cat({hex("80 4C 00 00 00 03 F1"), be16(s.app), be16(s.container), hex("01 00 00 03 E8"),
                   certificate}),
              sent().back());
    length = 0;
    // The size query returns the stored certificate length, 1000; the second call fills a buffer
    // of exactly that size.
    ASSERT_EQ(COSAPI_OK, api().exportCertificate(h(), c(), s.app, s.container, 1, nullptr, &length));
    EXPECT_EQ(1000u, length);
    Bytes back(length);
    ASSERT_EQ(COSAPI_OK, api().exportCertificate(h(), c(), s.app, s.container, 1, back.data(), &length));
    EXPECT_EQ(certificate, back);
    // P1 of the export carries the same flag 1 that was passed to the call.
    EXPECT_EQ(hex("80 4E 01 00"), head(sent().back(), 4));

    unsigned short again = 0;
    ASSERT_EQ(COSAPI_OK,
              api().openContainer(h(), c(), s.app, bytesOf(kContainer).data(), kContainer.size(), &again));
    // Reopening by name returns the id the session was given at creation.
    EXPECT_EQ(s.container, again);
    EXPECT_EQ(COSAPI_OK, api().closeContainer(h(), c(), s.app, s.container));
    EXPECT_EQ(COSAPI_OK, api().deleteContainer(h(), c(), s.app, bytesOf(kContainer).data(), kContainer.size()));
    // After deleteContainer, opening it gives COSAPI_CONT_NOT_FOUND.
    EXPECT_EQ(COSAPI_CONT_NOT_FOUND,
              api().openContainer(h(), c(), s.app, bytesOf(kContainer).data(), kContainer.size(), &again));
}

// An SM2 key pair is made in the container. Its signatures over a digest and over a message with
// an identity are checked with EVP, and the exported public key matches the generated point.
TEST_P(TokenBehaviour, Sm2SignaturesVerifyWithEvp) {
    const ApiSession s = openApiSession(*rig);
    rig->forget();
    size_t length = 0;
    // A size query generates nothing.
    ASSERT_EQ(COSAPI_OK, api().genECCKeyPair(h(), c(), s.app, s.container, 256, nullptr, &length));
    EXPECT_EQ(64u, length);
    // Here, unlike genRSAKeyPair further down, the size query answers 64 from the host alone.
    EXPECT_TRUE(sent().empty());
    Bytes point(64);
    ASSERT_EQ(COSAPI_OK, api().genECCKeyPair(h(), c(), s.app, s.container, 256, point.data(), &length));
    // Lc 0x08: app, container and the 32-bit 0x00000100 = 256 bits; the trailing 00 00 is a
    // two-byte Le.
    EXPECT_EQ(cat({hex("80 70 00 00 00 00 08"), be16(s.app), be16(s.container), hex("00 00 01 00 00 00")}),
              sent().back());

    const Bytes digest = evpDigest("SM3", bytesOf("message to sign"));
    uint32_t bits = 0;
    Bytes signature(64);
    length = signature.size();
    ASSERT_EQ(COSAPI_OK, api().eccSignData(h(), c(), s.app, s.container, SKF_SIGN_DIGEST, nullptr, 0,
                                           digest.data(), digest.size(), &bits, signature.data(), &length));
    EXPECT_EQ(256u, bits);
    EXPECT_EQ(64u, length);
    EXPECT_TRUE(evpVerifyDigest(point, digest, signature));
    EXPECT_EQ(COSAPI_OK, api().eccVerify(h(), c(), 256, point.data(), point.size(), digest.data(), digest.size(),
                                         signature.data(), signature.size()));
    // Flipping one bit of the signature makes eccVerify report COSAPI_ASYM_VERIFY_ERROR.
    signature[5] ^= 1;
    EXPECT_EQ(COSAPI_ASYM_VERIFY_ERROR, api().eccVerify(h(), c(), 256, point.data(), point.size(), digest.data(),
                                                        digest.size(), signature.data(), signature.size()));

    const Bytes id = bytesOf("1234567812345678");
    const Bytes message = bytesOf("hello");
    length = signature.size();
    ASSERT_EQ(COSAPI_OK, api().eccSignData(h(), c(), s.app, s.container, SKF_SIGN_WITH_ID, id.data(), id.size(),
                                           message.data(), message.size(), &bits, signature.data(), &length));
    // P1 01 marks signing with an identity. Lc 0x1D = 29 = 2 + 2 + 4 (be32 16, the id length) +
    // 16-byte id + 5-byte message, then Le 00 00.
    EXPECT_EQ(cat({hex("80 74 01 00 00 00 1D"), be16(s.app), be16(s.container), be32(16), id, message,
                   hex("00 00")}),
              sent().back());
    EXPECT_TRUE(evpVerifyMessage(point, id, message, signature));

    unsigned char kind = 0xEE;
    Bytes exported(64);
    length = exported.size();
    ASSERT_EQ(COSAPI_OK,
              api().exportPublicKey(h(), c(), s.app, s.container, 1, &kind, &bits, exported.data(), &length));
    // kind starts at 0xEE, so the 1 shows the call wrote it; the _v2 form reports the algorithm as
    // SGD_SM2_1 instead.
    EXPECT_EQ(1, kind);
    EXPECT_EQ(256u, bits);
    EXPECT_EQ(point, exported);
    uint32_t type = 0;
    ASSERT_EQ(COSAPI_OK,
              api().exportPublicKey_v2(h(), c(), s.app, s.container, 1, &type, &bits, exported.data(), &length));
    EXPECT_EQ(SGD_SM2_1, type);
}

// An SM2 key pair generated outside any container is used for encryption, both decryption forms
// and signing, with EVP on the other side.
TEST_P(TokenBehaviour, ExternalSm2KeysEncryptDecryptAndSign) {
    _COSAPI_SKF_ECCPUBLICKEYBLOB publicKey;
    _COSAPI_SKF_ECCPRIVATEKEYBLOB privateKey;
    // Filling the blob with 0xAA shows that the upper 32 bytes of xCoordinate are cleared to zero
    // rather than left untouched.
    std::memset(&publicKey, 0xAA, sizeof(publicKey));
    ASSERT_EQ(COSAPI_OK, api().genExtECCKey(h(), c(), 256, &publicKey, &privateKey));
    EXPECT_EQ(256u, publicKey.bitLen);
    EXPECT_EQ(256u, privateKey.bitLen);
    EXPECT_EQ(Bytes(32, 0), Bytes(publicKey.xCoordinate + 32, publicKey.xCoordinate + 64));
    // Each coordinate sits in the first 32 bytes of its 64-byte field, so the point is x and y 32
    // bytes each.
    const Bytes point = cat({Bytes(publicKey.xCoordinate, publicKey.xCoordinate + 32),
                             Bytes(publicKey.yCoordinate, publicKey.yCoordinate + 32)});
    const Bytes scalar(privateKey.privateKey, privateKey.privateKey + 32);

    const Bytes plain = bytesOf("twenty bytes plain!!");
    uint32_t bits = 0;
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, api().extECCEncrypt(h(), c(), 256, point.data(), point.size(), plain.data(), plain.size(),
                                             &bits, nullptr, &length));
    Bytes cipher(length);
    ASSERT_EQ(COSAPI_OK, api().extECCEncrypt(h(), c(), 256, point.data(), point.size(), plain.data(), plain.size(),
                                             &bits, cipher.data(), &length));
    EXPECT_EQ(256u, bits);
    // 64 (point) + 32 (hash) + 20 (cipher) = 116 bytes for the 20-byte plaintext.
    EXPECT_EQ(64u + 32u + plain.size(), length);
    Bytes opened;
    EXPECT_TRUE(evpSm2Decrypt(point, scalar, cipher, &opened));
    EXPECT_EQ(plain, opened);

    // Runs extECCDecrypt and extECCDecrypt_v2 on the same ciphertext; both must return the 20-byte
    // plaintext, trimmed to the reported length.
    for (bool second : {false, true}) {
        Bytes back(64);
        length = back.size();
        const uint32_t rc =
            second ? api().extECCDecrypt_v2(h(), c(), 256, scalar.data(), scalar.size(), cipher.data(),
                                            cipher.size(), back.data(), &length)
                   : api().extECCDecrypt(h(), c(), 256, scalar.data(), scalar.size(), cipher.data(), cipher.size(),
                                         back.data(), &length);
        ASSERT_EQ(COSAPI_OK, rc) << second;
        back.resize(length);
        EXPECT_EQ(plain, back) << second;
    }

    const Bytes digest = evpDigest("SM3", plain);
    Bytes signature(64);
    length = signature.size();
    ASSERT_EQ(COSAPI_OK, api().extECCSign(h(), c(), 256, scalar.data(), scalar.size(), digest.data(), digest.size(),
                                          signature.data(), &length));
    EXPECT_TRUE(evpVerifyDigest(point, digest, signature));
}

// Session keys set in clear or imported are used for one-shot ECB, multi-part padded CBC and
// decryption, compared with EVP SM4, then destroyed.
TEST_P(TokenBehaviour, SessionKeyCiphersMatchEvp) {
    const ApiSession s = openApiSession(*rig);
    const Bytes key = counting(16, 3);
    unsigned short ecb = 0;
    ASSERT_EQ(COSAPI_OK, api().setSymmKey(h(), c(), s.app, s.container, SGD_SM4_ECB, key.data(), key.size(), &ecb));
    // 7-byte header, 24 data bytes for the 16-byte key and its addressing, then a 2-byte Le.
    EXPECT_EQ(7u + 24u + 2u, sent().back().size());
    ASSERT_EQ(COSAPI_OK, api().encryptInit(h(), c(), s.app, s.container, ecb, SGD_SM4_ECB, nullptr, 0, 0, 0,
                                           nullptr, 0));
    const Bytes plain = counting(32, 9);
    Bytes out(32);
    size_t length = out.size();
    ASSERT_EQ(COSAPI_OK, api().encrypt(h(), c(), s.app, s.container, ecb, plain.data(), plain.size(), out.data(),
                                       &length));
    // 32 bytes are two whole blocks, so ECB needs no padding and EVP without padding gives the
    // same ciphertext.
    EXPECT_EQ(evpSm4("SM4-ECB", true, key, {}, plain), out);

    const Bytes key2 = counting(16, 0x60);
    const Bytes iv = counting(16, 0x11);
    unsigned short cbc = 0;
    ASSERT_EQ(COSAPI_OK,
              api().importSymmKey(h(), c(), s.app, s.container, SGD_SM4_CBC, key2.data(), key2.size(), &cbc));
    // importSymmKey carries two data bytes more than setSymmKey for the same key length.
    EXPECT_EQ(7u + 26u + 2u, sent().back().size());
    ASSERT_EQ(COSAPI_OK, api().encryptInit_v2(h(), c(), s.app, s.container, cbc, SGD_SM4_CBC, iv.data(), iv.size(),
                                              1, nullptr, 0));
    const Bytes message = counting(40, 0x21);
    Bytes joined;
    // Two 20-byte parts: each update returns whatever whole blocks are ready, and the pieces are
    // joined by their reported lengths.
    for (const Bytes &part : {head(message, 20), tail(message, 20)}) {
        Bytes piece(64);
        length = piece.size();
        ASSERT_EQ(COSAPI_OK, api().encryptUpdate(h(), c(), s.app, s.container, cbc, part.data(), part.size(),
                                                 piece.data(), &length));
        joined.insert(joined.end(), piece.begin(), piece.begin() + static_cast<long>(length));
    }
    Bytes last(32);
    length = last.size();
    ASSERT_EQ(COSAPI_OK,
              api().encryptFinal(h(), c(), s.app, s.container, cbc, nullptr, 0, last.data(), &length));
    // encryptFinal with no input sends only the three 2-byte handles (Lc 06) and no Le.
    EXPECT_EQ(cat({hex("80 AA 00 00 00 00 06"), be16(s.app), be16(s.container), be16(cbc)}), sent().back());
    joined.insert(joined.end(), last.begin(), last.begin() + static_cast<long>(length));
    // With padding flag 1 the 40 bytes become 48, matching EVP's padded SM4-CBC.
    EXPECT_EQ(evpSm4("SM4-CBC", true, key2, iv, message, true), joined);

    ASSERT_EQ(COSAPI_OK, api().decryptInit(h(), c(), s.app, s.container, cbc, SGD_SM4_CBC, iv.data(), iv.size(), 1,
                                           0, nullptr, 0, nullptr, 0));
    Bytes back(64);
    length = back.size();
    ASSERT_EQ(COSAPI_OK, api().decrypt(h(), c(), s.app, s.container, cbc, joined.data(), joined.size(), back.data(),
                                       &length));
    back.resize(length);
    EXPECT_EQ(message, back);

    ASSERT_EQ(COSAPI_OK, api().destroySessionKey(h(), c(), s.app, s.container, ecb));
    EXPECT_EQ(cat({hex("80 C4 00 00 00 00 06"), be16(s.app), be16(s.container), be16(ecb), hex("00 00")}),
              sent().back());
    // After destroySessionKey, encryptInit with the old handle gets COSAPI_SYM_KEY_NOT_FOUND.
    EXPECT_EQ(COSAPI_SYM_KEY_NOT_FOUND, api().encryptInit(h(), c(), s.app, s.container, ecb, SGD_SM4_ECB, nullptr, 0,
                                                      0, 0, nullptr, 0));
}

// extSymmKeyEncrypt and extSymmKeyDecrypt with a key given in clear round-trip 32 bytes in CBC,
// and the ciphertext equals EVP's unpadded SM4-CBC.
TEST_P(TokenBehaviour, KeysInClearEncryptAsEvpDoes) {
    const Bytes key = counting(16, 0x70);
    const Bytes iv = counting(16, 0x02);
    const Bytes plain = counting(32, 0x05);
    Bytes out(32);
    size_t length = out.size();
    ASSERT_EQ(COSAPI_OK, api().extSymmKeyEncrypt(h(), c(), SGD_SM4_CBC, key.data(), key.size(), iv.data(),
                                                 iv.size(), 0, plain.data(), plain.size(), out.data(), &length));
    EXPECT_EQ(evpSm4("SM4-CBC", true, key, iv, plain), out);
    // Lc 0x50 is 80 data bytes, more than the 16-byte key, the 16-byte IV and the 32 bytes of data
    // together.
    EXPECT_EQ(hex("80 F6 00 00 00 00 50"), head(sent().back(), 7));
    Bytes back(32);
    length = back.size();
    ASSERT_EQ(COSAPI_OK, api().extSymmKeyDecrypt(h(), c(), SGD_SM4_CBC, key.data(), key.size(), iv.data(),
                                                 iv.size(), 0, out.data(), out.size(), back.data(), &length));
    EXPECT_EQ(plain, back);
    // Decryption goes out as INS F8, the one after encryption's F6.
    EXPECT_EQ(0xF8, sent().back()[1]);
}

// An SM3 digest started with a public key and an identity hashes the user hash followed by the
// message. A SHA-256 digest run in parts equals EVP's over the whole message.
TEST_P(TokenBehaviour, DigestsMatchEvpTheSm3OneWithItsIdentity) {
    Bytes scalar, point;
    evpSm2Pair(&scalar, &point);
    const Bytes id = bytesOf("1234567812345678");
    const Bytes message = bytesOf("abc and more");
    ASSERT_EQ(COSAPI_OK,
              api().digestInit(h(), c(), SGD_SM3, 256, point.data(), point.size(), id.data(), id.size()));
    // P2 01 selects SM3 with identity, and 03 SHA-256 below; the RSA signature further down uses
    // the same 03 for SHA-256.
    EXPECT_EQ(hex("80 B4 00 01"), head(sent().back(), 4));
    Bytes out(32);
    size_t length = out.size();
    ASSERT_EQ(COSAPI_OK, api().digest(h(), c(), SGD_SM3, message.data(), message.size(), out.data(), &length));
    // sm2UserHash(id, point) is prefixed to the message before hashing, so the token has folded
    // the identity in.
    EXPECT_EQ(evpDigest("SM3", cat({sm2UserHash(id, point), message})), out);

    ASSERT_EQ(COSAPI_OK, api().digestInit(h(), c(), SGD_SHA256, 0, nullptr, 0, nullptr, 0));
    // Without key or identity the init carries no data: a three-byte Lc of zero.
    EXPECT_EQ(hex("80 B4 00 03 00 00 00"), sent().back());
    ASSERT_EQ(COSAPI_OK, api().digestUpdate(h(), c(), message.data(), 5));
    rig->forget();
    length = 0;
    // The size is known from the hash id: nothing of the digest is spent.
    ASSERT_EQ(COSAPI_OK, api().digestFinal(h(), c(), SGD_SHA256, message.data() + 5, message.size() - 5, nullptr,
                                           &length));
    // A SHA-256 result is 32 bytes. The query is answered without sending, so the real final call
    // still has the 7 remaining message bytes to send.
    EXPECT_EQ(32u, length);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(COSAPI_OK, api().digestFinal(h(), c(), SGD_SHA256, message.data() + 5, message.size() - 5, out.data(),
                                           &length));
    // The digest covers 5 bytes from digestUpdate plus 7 from digestFinal, the whole 12-byte
    // message.
    EXPECT_EQ(evpDigest("SHA256", message), out);
}

// An SM4 MAC equals the last block of EVP's SM4-CBC, one-shot or in parts with the token's 80 00
// padding. HMAC lengths follow the id of the accepted init, and extHMAC matches EVP with a key in
// clear.
TEST_P(TokenBehaviour, MacsAndHmacsMatchEvp) {
    const ApiSession s = openApiSession(*rig);
    const Bytes key = counting(16, 0x44);
    unsigned short handle = 0;
    ASSERT_EQ(COSAPI_OK,
              api().setSymmKey(h(), c(), s.app, s.container, SGD_SM4_CBC, key.data(), key.size(), &handle));
    const Bytes iv = counting(16, 0x01);
    ASSERT_EQ(COSAPI_OK, api().macInit(h(), c(), s.app, s.container, handle, SGD_SM4_MAC, iv.data(), iv.size(), 0,
                                       0));
    // macInit carries 36 data bytes, which include the 16-byte IV.
    EXPECT_EQ(7u + 36u, sent().back().size());
    const Bytes data = counting(32, 0x10);
    Bytes mac(16);
    size_t length = mac.size();
    ASSERT_EQ(COSAPI_OK, api().mac(h(), c(), s.app, s.container, handle, data.data(), data.size(), mac.data(),
                                   &length));
    // Le 0x10 asks for one 16-byte block.
    EXPECT_EQ(hex("00 10"), tail(sent().back(), 2));
    EXPECT_EQ(tail(evpSm4("SM4-CBC", true, key, iv, data), 16), mac);

    // In parts, padded 80 00.. by the token.
    ASSERT_EQ(COSAPI_OK, api().macInit_v2(h(), c(), s.app, s.container, handle, SGD_SM4_MAC, iv.data(), iv.size(),
                                          1));
    ASSERT_EQ(COSAPI_OK, api().macUpdate(h(), c(), s.app, s.container, handle, data.data(), 20));
    ASSERT_EQ(COSAPI_OK, api().macFinal(h(), c(), s.app, s.container, handle, data.data() + 20, data.size() - 20,
                                        mac.data(), &length));
    // Worked: 20 + 12 = 32 data bytes, then 80 and 15 zeros add a full block, giving 48; the MAC
    // is the third CBC block.
    const Bytes padded = cat({data, {0x80}, Bytes(15, 0)});
    EXPECT_EQ(tail(evpSm4("SM4-CBC", true, key, iv, padded), 16), mac);

    // The HMAC's Le follows the accepted init.
    ASSERT_EQ(COSAPI_OK, api().hmacInit(h(), c(), s.app, s.container, handle, SGD_SHA256));
    Bytes hmac(32);
    length = hmac.size();
    ASSERT_EQ(COSAPI_OK, api().hmac(h(), c(), s.app, s.container, handle, data.data(), data.size(), hmac.data(),
                                    &length));
    // Le 0x20 = 32 after a SHA-256 init and 0x14 = 20 after SHA-1, so the length comes from the
    // latest accepted init.
    EXPECT_EQ(hex("00 20"), tail(sent().back(), 2));
    EXPECT_EQ(hmacOf("SHA256", key, data), hmac);
    ASSERT_EQ(COSAPI_OK, api().hmacInit(h(), c(), s.app, s.container, handle, SGD_SHA1));
    ASSERT_EQ(COSAPI_OK, api().hmacUpdate(h(), c(), s.app, s.container, handle, data.data(), 10));
    length = hmac.size();
    ASSERT_EQ(COSAPI_OK, api().hmacFinal(h(), c(), s.app, s.container, handle, data.data() + 10, data.size() - 10,
                                         hmac.data(), &length));
    EXPECT_EQ(hex("00 14"), tail(sent().back(), 2));
    // The SHA-1 result is only 20 bytes of the 32-byte buffer, so it is trimmed to the reported
    // length before comparing.
    hmac.resize(length);
    EXPECT_EQ(hmacOf("SHA1", key, data), hmac);

    // A key in clear: 4 + 2 + 16 + 4 + 3 = 29 data bytes.
    const Bytes three = bytesOf("abc");
    hmac.assign(32, 0);
    length = hmac.size();
    ASSERT_EQ(COSAPI_OK, api().extHMAC(h(), c(), SGD_SM3, key.data(), key.size(), three.data(), three.size(),
                                       hmac.data(), &length));
    // Lc 0x1D is the 29 data bytes counted in the comment above.
    EXPECT_EQ(hex("80 FA 00 00 00 00 1D"), head(sent().back(), 7));
    hmac.resize(length);
    EXPECT_EQ(hmacOf("SM3", key, three), hmac);
}

// The host receives a 1024-bit key in clear. Raw public and private operations on the token invert
// each other and match modular exponentiation done on the host.
TEST_P(TokenBehaviour, ExternalRsaKeysInvertEachOtherUnderEvp) {
    _COSAPI_SKF_RSAPRIVATEKEYBLOB key;
    // 0xCC fill shows which bytes of the record the 580-byte read leaves untouched.
    std::memset(&key, 0xCC, sizeof(key));
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().genExtRSAKey(h(), c(), 1024, &key));
    // Le 1156 is asked; 580 bytes are read into the record.
    EXPECT_EQ(hex("80 52 00 00 00 00 02 04 00 04 84"), sent().at(0));
    EXPECT_EQ(SGD_RSA, key.algID);
    EXPECT_EQ(1024u, key.bitLen);
    // For 1024 bits only the first 128 bytes of modulus and 64 of prime1 are written, so the next
    // byte of each field keeps its fill.
    EXPECT_EQ(0xCC, key.modulus[128]);
    EXPECT_EQ(0xCC, key.prime1[64]);
    const Bytes n(key.modulus, key.modulus + 128);
    const Bytes e(key.publicExponent, key.publicExponent + 4);
    const Bytes d(key.privateExponent, key.privateExponent + 128);
    // A leading 00 byte keeps m below any 128-byte modulus whose top byte is nonzero, so the round
    // trip can return m unchanged.
    const Bytes m = cat({{0x00, 0x01}, counting(126, 3)});
    const Bytes sealed = modExp(m, e, n);
    EXPECT_EQ(m, modExp(sealed, d, n));

    // The token's raw operations with the same key in clear.
    const Bytes publicKey = cat({n, e});
    size_t length = 0;
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().extRSAPubKeyOperation(h(), c(), 1024, publicKey.data(), publicKey.size(), m.data(),
                                                     m.size(), nullptr, &length));
    EXPECT_EQ(128u, length);
    // The size query answers 128 for 1024 bits without sending anything.
    EXPECT_TRUE(sent().empty());
    Bytes out(128);
    ASSERT_EQ(COSAPI_OK, api().extRSAPubKeyOperation(h(), c(), 1024, publicKey.data(), publicKey.size(), m.data(),
                                                     m.size(), out.data(), &length));
    EXPECT_EQ(sealed, out);
    Bytes back(128);
    length = back.size();
    ASSERT_EQ(COSAPI_OK, api().extRSAPriKeyOperation(h(), c(), &key, out.data(), out.size(), back.data(), &length));
    EXPECT_EQ(m, back);
    // Lc 0x02CC = 716 bytes. The first 264 are checked: be32 1024, n (128), e (4), d (128).
    EXPECT_EQ(cat({hex("80 62 00 00 00 02 CC"), be32(1024), n, e, d}), head(sent().back(), 7 + 4 + 260));
    length = back.size();
    ASSERT_EQ(COSAPI_OK,
              api().extRSAPriKeyOperation_v2(h(), c(), &key, out.data(), out.size(), back.data(), &length));
    EXPECT_EQ(m, back);
    // The _v2 form ends the command with Le 0x0080 = 128, the modulus length.
    EXPECT_EQ(hex("00 80"), tail(sent().back(), 2));
}

// An RSA pair is generated in the container, and its SHA-256 signature is checked by EVP and by
// RSAVerify; RSAVerify_v2 refuses a tampered signature.
TEST_P(TokenBehaviour, RsaSignaturesOfAContainerVerifyWithEvp) {
    const ApiSession s = openApiSession(*rig);
    rig->forget();
    size_t length = 0;
    // The size query is the token's answer: the command goes out.
    ASSERT_EQ(COSAPI_OK, api().genRSAKeyPair(h(), c(), s.app, s.container, 1024, nullptr, &length));
    // 132 = 128-byte n + 4-byte e. The token answered the query, so the length is known only after
    // a command went out.
    EXPECT_EQ(132u, length);
    ASSERT_EQ(1u, sent().size());
    // Lc 06: app, container and 04 00 = 1024 bits, then Le 00 00.
    EXPECT_EQ(cat({hex("80 54 00 00 00 00 06"), be16(s.app), be16(s.container), hex("04 00 00 00")}), sent()[0]);
    Bytes publicKey(length);
    // This second call sends the command again, and its public key is the one the signature below
    // is checked against.
    ASSERT_EQ(COSAPI_OK, api().genRSAKeyPair(h(), c(), s.app, s.container, 1024, publicKey.data(), &length));
    const Bytes n = head(publicKey, 128);
    const Bytes e = tail(publicKey, 4);

    const Bytes data = bytesOf("signed by the container");
    Bytes signature(128);
    length = signature.size();
    ASSERT_EQ(COSAPI_OK, api().RSASignData(h(), c(), s.app, s.container, 0, SGD_SHA256, data.data(), data.size(),
                                           signature.data(), &length));
    // P1 01 and P2 03, the same 03 that selects SHA-256 in digestInit.
    EXPECT_EQ(hex("80 58 01 03"), head(sent().back(), 4));
    EXPECT_TRUE(evpRsaVerify(n, e, data, signature));
    ASSERT_EQ(COSAPI_OK, api().RSAVerify(h(), c(), 0, SGD_SHA256, 1024, publicKey.data(), publicKey.size(),
                                         data.data(), data.size(), signature.data(), signature.size()));
    // The command ends with the signature length 0x0080 and the 128 signature bytes.
    EXPECT_EQ(cat({hex("00 80"), signature}), tail(sent().back(), 130));
    signature[0] ^= 0x40;
    EXPECT_EQ(COSAPI_ASYM_VERIFY_ERROR, api().RSAVerify_v2(h(), c(), 0, SGD_SHA256, 1024, publicKey.data(),
                                                           publicKey.size(), data.data(), data.size(),
                                                           signature.data(), signature.size()));
}

// A token whose public key is longer than n || e: the size query and the
// call sized by it get the key of the pair the container holds afterwards.
TEST_P(TokenBehaviour, TheContainerPublicKeyComesAsTheTokenEncodesIt) {
    // Changes the token's profile before the session opens, so the generation below uses the
    // prefixed layout.
    rig->token().withState([](bvemu::token::TokenState &state) {
        state.settings.profile.publicKeyLayout = bvemu::token::PublicKeyLayout::Prefixed;
    });
    const ApiSession s = openApiSession(*rig);
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, api().genRSAKeyPair(h(), c(), s.app, s.container, 1024, nullptr, &length));
    ASSERT_EQ(128u + 12u, length);
    Bytes publicKey(length);
    ASSERT_EQ(COSAPI_OK, api().genRSAKeyPair(h(), c(), s.app, s.container, 1024, publicKey.data(), &length));
    ASSERT_EQ(publicKey.size(), length);
    EXPECT_EQ(cat({be32(1024), hex("00 80")}), head(publicKey, 6));
    EXPECT_EQ(hex("00 04"), part(publicKey, 6 + 128, 2));
    const Bytes n = part(publicKey, 6, 128);
    const Bytes e = tail(publicKey, 4);
    const Bytes data = bytesOf("signed by the new pair");
    Bytes signature(128);
    size_t signatureLength = signature.size();
    ASSERT_EQ(COSAPI_OK, api().RSASignData(h(), c(), s.app, s.container, 0, SGD_SHA256, data.data(), data.size(),
                                           signature.data(), &signatureLength));
    // The n and e cut from the prefixed layout verify the container's new signature, so they
    // belong to the pair it now holds.
    EXPECT_TRUE(evpRsaVerify(n, e, data, signature));

    // A buffer short of the token's encoding: the token has acted, the
    // length stays as the caller gave it.
    Bytes shortBuffer(length - 1);
    size_t shortLength = shortBuffer.size();
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              api().genRSAKeyPair(h(), c(), s.app, s.container, 1024, shortBuffer.data(), &shortLength));
    EXPECT_EQ(shortBuffer.size(), shortLength);
}

// Each reply here has a length inconsistent with its command or with itself, and each is refused
// with COSAPI_RECEIVE_DATA_INVALID.
TEST_P(TokenBehaviour, RepliesWhoseLengthsLieAreRefused) {
    bvemu::token::SkfToken &token = rig->token();
    _COSAPI_SKF_DevInfo devInfo;
    TokenFault shortRecord;
    // Truncate shortens the device information reply, so the record cannot be filled.
    shortRecord.kind = TokenFaultKind::Truncate;
    shortRecord.ins = 0x04;
    token.injectFault(shortRecord);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().getDevInfo(h(), c(), &devInfo));

    const ApiSession s = openApiSession(*rig);
    const Bytes certificate = counting(100);
    ASSERT_EQ(COSAPI_OK, api().importCertificate(h(), c(), s.app, s.container, 1, certificate.data(),
                                                 certificate.size()));
    TokenFault pastTheReply;
    // The 4-byte length at offset 0 of the export reply is made to claim more than the reply
    // holds; the caller's length stays 200.
    pastTheReply.kind = TokenFaultKind::InnerLength;
    pastTheReply.ins = 0x4E;
    pastTheReply.offset = 0;
    pastTheReply.width = 4;
    token.injectFault(pastTheReply);
    Bytes out(200);
    size_t length = out.size();
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              api().exportCertificate(h(), c(), s.app, s.container, 1, out.data(), &length));
    EXPECT_EQ(200u, length);

    Bytes point(64);
    length = point.size();
    TokenFault longPoint;
    // OverLong lengthens the key pair reply past the 64-byte point.
    longPoint.kind = TokenFaultKind::OverLong;
    longPoint.ins = 0x70;
    token.injectFault(longPoint);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              api().genECCKeyPair(h(), c(), s.app, s.container, 256, point.data(), &length));

    // A file chunk longer than asked is not taken.
    const std::string name = "F";
    _COSAPI_SKF_FileAttr attributes;
    std::memset(&attributes, 0, sizeof(attributes));
    attributes.fileName[0] = 'F';
    attributes.fileSize = 64;
    attributes.readRights = attributes.writeRights = 0xFF;
    ASSERT_EQ(COSAPI_OK, api().createFile(h(), c(), s.app, &attributes));
    TokenFault longChunk;
    longChunk.kind = TokenFaultKind::OverLong;
    longChunk.ins = 0x38;
    // The read reply carries 8 bytes more than the 16 that were asked for.
    longChunk.amount = 8;
    token.injectFault(longChunk);
    Bytes file(16, 0x11);
    length = file.size();
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              api().readFile(h(), c(), s.app, 0, file.size(), bytesOf(name).data(), 1, file.data(), &length));

    // The cipher length of an ECC cipher blob reaching past the reply.
    TokenFault longCipher;
    longCipher.kind = TokenFaultKind::InnerLength;
    longCipher.ins = 0x7A;
    // 4 + 64 + 32 = 100: the length field sits after a 4-byte word, the 64-byte point and the
    // 32-byte hash.
    longCipher.offset = 4 + 64 + 32;
    longCipher.width = 4;
    token.injectFault(longCipher);
    Bytes scalar;
    evpSm2Pair(&scalar, &point);
    const Bytes plain = bytesOf("plain");
    uint32_t bits = 0;
    out.assign(200, 0);
    length = out.size();
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api().extECCEncrypt(h(), c(), 256, point.data(), point.size(),
                                                               plain.data(), plain.size(), &bits, out.data(),
                                                               &length));
}

// Six status words, injected on the device information command, each map to their own COSAPI code
// through the same getDevInfo call.
TEST_P(TokenBehaviour, StatusWordsBecomeTheirCodes) {
    struct Case {
        uint16_t sw;
        uint32_t code;
    } cases[] = {
        {0x6A88, COSAPI_DEV_DATA_NOT_FOUND}, {0x63C2, COSAPI_DEV_PIN_VERIFY_FAIL}, {0x6982, COSAPI_DEV_NEED_PIN},
        {0x6983, COSAPI_DEV_PIN_LOCKED},     {0x6A89, COSAPI_APP_EXISTS},          {0x6E01, COSAPI_FILE_SIZE_OVERFLOW},
    };
    for (const Case &cs : cases) {
        TokenFault fault;
        fault.kind = TokenFaultKind::Status;
        fault.ins = 0x04;
        fault.status = cs.sw;
        rig->token().injectFault(fault);
        _COSAPI_SKF_DevInfo info;
        EXPECT_EQ(cs.code, api().getDevInfo(h(), c(), &info)) << std::hex << cs.sw;
    }
}

// sendCommand passes a raw command through and returns the whole raw answer with its status word.
// A refusal still returns COSAPI_OK, and the usual size query and buffer-too-small rules apply.
TEST_P(TokenBehaviour, RawCommandsComeBackWholeAndUnmapped) {
    const Bytes challenge = hex("80 50 00 00 00 00 08");
    const Bytes command = rig->rawCommand(challenge);
    Bytes out(64);
    size_t length = out.size();
    ASSERT_EQ(COSAPI_OK, api().sendCommand(h(), c(), command.data(), command.size(), out.data(), &length));
    const Bytes answer = rig->rawAnswer(head(out, length));
    // 8 random bytes plus 90 00. The token received the unwrapped challenge unchanged.
    EXPECT_EQ(10u, answer.size());
    EXPECT_EQ(hex("90 00"), tail(answer, 2));
    EXPECT_EQ(challenge, sent().back());

    // A refusal is the caller's to read.
    const Bytes unknown = rig->rawCommand(hex("80 FF 00 00"));
    length = out.size();
    ASSERT_EQ(COSAPI_OK, api().sendCommand(h(), c(), unknown.data(), unknown.size(), out.data(), &length));
    // The refusal is a bare 2-byte status word whose first byte is not 0x90.
    const size_t refusal = length;
    EXPECT_EQ(2u, rig->rawAnswer(head(out, refusal)).size());
    EXPECT_NE(0x90, rig->rawAnswer(head(out, refusal))[0]);
    length = 0;
    ASSERT_EQ(COSAPI_OK, api().sendCommand(h(), c(), unknown.data(), unknown.size(), nullptr, &length));
    EXPECT_EQ(refusal, length);
    // One byte short of the answer: COSAPI_BUFFER_TOO_SMALL, with length left as the caller gave
    // it.
    length = refusal - 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              api().sendCommand(h(), c(), unknown.data(), unknown.size(), out.data(), &length));
    EXPECT_EQ(refusal - 1, length);
}

// The token takes only the header each command is defined with: a P1 or P2
// it does not read, a case it does not have or an Le other than its own is
// refused before the command is carried out.
TEST_P(TokenBehaviour, TheTokenRefusesAHeaderItDoesNotTake) {
    const std::vector<std::pair<Bytes, Bytes>> cases = {
        {hex("80 04 00 00 00 00 00"), hex("90 00")},                    // device information, as defined
        {hex("80 04 01 00 00 00 00"), hex("6A 86")},                    // P1 it does not read
        {hex("80 04 00 00 00 00 05"), hex("67 00")},                    // Le other than 0
        {hex("80 50 00 00"), hex("67 00")},                             // random bytes without Le
        {hex("80 1C 00 00 00 00 02 00 01 00 10"), hex("67 00")},        // Le on a command without reply
        {hex("80 14 00 01 00 00 02 00 01 00 04"), hex("67 00")},        // PIN information: Le 3 only
        {hex("80 26 00 00 00 00 03 41 50 50"), hex("67 00")},           // open application without Le 10
        {hex("80 F5 02 00 00 00 00"), hex("6A 86")},                    // finger state: P1 0 or 1
        {hex("80 F6 00 00 00 00 00"), hex("6A 86")},                    // finger list: P1 80
        {hex("80 52 00 00 00 00 02 04 00 00 00"), hex("67 00")},        // key pair of 1024 bits: Le 1156 only
    };
    Bytes out(512);
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.first));
        const Bytes command = rig->rawCommand(k.first);
        size_t length = out.size();
        // sendCommand itself returns COSAPI_OK in every case, so the verdict is read from the last
        // two bytes of the raw answer.
        ASSERT_EQ(COSAPI_OK, api().sendCommand(h(), c(), command.data(), command.size(), out.data(), &length));
        EXPECT_EQ(k.second, tail(rig->rawAnswer(head(out, length)), 2));
    }
}

// Each row is a call the host refuses with the given code. All rows run before the one check that
// sent() is still empty, so none may reach the token.
TEST_P(TokenBehaviour, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    // A 17-byte PIN, a 4086-byte file name and a 70000-byte buffer; 70000 is more than a 16-bit
    // length field can hold.
    const Bytes pin17(17, '1');
    const Bytes name(4086, 'n');
    const Bytes big(70000, 0x5A);
    const Bytes key(16, 1);
    const Bytes shortCipher(64 + 31, 2);
    Bytes out(64);
    // length and out are shared by several lambdas; nothing is sent, so they are never resized.
    size_t length = out.size();
    uint32_t bits = 0;
    unsigned short handle = 0;
    _COSAPI_SKF_ECCPUBLICKEYBLOB publicKey;
    _COSAPI_SKF_ECCPRIVATEKEYBLOB privateKey;
    _COSAPI_SKF_RSAPRIVATEKEYBLOB rsaKey;
    std::vector<std::pair<uint32_t, std::function<uint32_t()>>> cases = {
        {COSAPI_ARGUMENTBAD, [&] { return api().verifyPin(h(), c(), 1, 1, pin17.data(), pin17.size()); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().verifyPin(h(), c(), 2, 1, key.data(), 6); }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().changePin(h(), c(), 1, 1, key.data(), 6, pin17.data(), pin17.size()); }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().unlockPin_v2(h(), c(), 1, pin17.data(), pin17.size(), key.data(), 6); }},
        {COSAPI_DATA_LEN_ERROR, [&] { return api().setLabel(h(), c(), key.data(), 33); }},
        {COSAPI_FILE_OFFSET_OVERFLOW,
         [&] { return api().readFile(h(), c(), 1, 60000, 6000, key.data(), 1, out.data(), &length); }},
        {COSAPI_FILE_OFFSET_OVERFLOW,
         [&] { return api().writeFile(h(), c(), 1, 65530, key.data(), 1, big.data(), 7); }},
        {COSAPI_DATA_LEN_ERROR,
         [&] { return api().writeFile(h(), c(), 1, 0, name.data(), name.size(), key.data(), key.size()); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().genExtECCKey(h(), c(), 520, &publicKey, &privateKey); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().genExtRSAKey(h(), c(), 4097, &rsaKey); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().genECCKeyPair(h(), c(), 1, 1, 520, out.data(), &length); }},
        {COSAPI_ARGUMENTBAD,
         [&] {
             // 520 is not among the bit lengths the host accepts for SM2.
             return api().eccVerify(h(), c(), 520, out.data(), out.size(), key.data(), key.size(), out.data(),
                                    out.size());
         }},
        {COSAPI_ARGUMENTBAD,
         [&] {
             // 95 bytes is 64 + 31, one byte short of the 64-byte point and 32-byte hash of an SM2
             // cipher.
             return api().extECCDecrypt(h(), c(), 256, key.data(), 32, shortCipher.data(), shortCipher.size(),
                                        out.data(), &length);
         }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().encryptInit(h(), c(), 1, 1, 1, SGD_SM4_CBC, nullptr, 16, 0, 0, nullptr, 0); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().macInit(h(), c(), 1, 1, 1, SGD_SM4_MAC, nullptr, 16, 0, 0); }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().digestFinal(h(), c(), SGD_SM3, nullptr, 5, out.data(), &length); }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().importSessionKey_v2(h(), c(), 1, 1, SGD_SM4_ECB, SGD_ASYM3, 256, key.data(), 16,
                                                &handle); }},
        {COSAPI_ARGUMENTBAD,
         [&] {
             // A 2048-bit key given as only 16 bytes, with a 255-byte signature.
             return api().RSAVerify(h(), c(), 0, SGD_SHA256, 2048, key.data(), key.size(), key.data(), key.size(),
                                    big.data(), 255);
         }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().importRSAKeyPair(h(), c(), 1, 1, SGD_SM4_ECB, nullptr, 16, 1024, key.data(), 16); }},
        {COSAPI_ARGUMENTBAD, [&] { return api().openApplication(h(), c(), nullptr, 3, nullptr); }},
        {COSAPI_ARGUMENTBAD,
         [&] { return api().createContainer(h(), c(), 1, name.data(), 65, &handle); }},
        {COSAPI_DATA_LEN_ERROR,
         [&] { return api().importCertificate(h(), c(), 1, 1, 1, big.data(), big.size()); }},
        {COSAPI_DATA_LEN_ERROR,
         [&] { return api().setSymmKey(h(), c(), 1, 1, SGD_SM4_ECB, big.data(), big.size(), &handle); }},
        {COSAPI_ARGUMENTBAD,
         [&] {
             // A current device key of 15 bytes instead of 16.
             return api().changeDevAuthKey(h(), c(), SGD_SM4_ECB, key.data(), 15, key.data(), key.size());
         }},
        // An empty new key: no key to change to.
        {COSAPI_ARGUMENTBAD,
         [&] { return api().changeDevAuthKey(h(), c(), SGD_SM4_ECB, key.data(), key.size(), key.data(), 0); }},
    };
    // Only bindings whose rig reports it refuse a 31-byte digest for signing, so that row is added
    // for them alone.
    if (rig->refusesShortDigestSignature()) {
        cases.push_back({COSAPI_ARGUMENTBAD, [&] {
                             return api().eccSignData(h(), c(), 1, 1, SKF_SIGN_DIGEST, nullptr, 0, key.data(), 31,
                                                      &bits, out.data(), &length);
                         }});
    }
    // The index in the message names the row that returned another code.
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].first, cases[i].second()) << i;
    }
    EXPECT_TRUE(sent().empty());
}

// m_hmacLen, the length the HMAC's Le and size query use, changes only when hmacInit is accepted.
// It starts at 0.
TEST_P(TokenBehaviour, TheHmacLengthChangesOnlyWithAnAcceptedInit) {
    // m_hmacLen is read directly from SKFAPI_CommandTemplate, so every binding must be one.
    auto *token = dynamic_cast<SKFAPI_CommandTemplate *>(&api());
    ASSERT_NE(nullptr, token);
    const ApiSession s = openApiSession(*rig);
    const Bytes data = bytesOf("data");
    const Bytes key(16, 9);
    unsigned short handle = 0;
    ASSERT_EQ(COSAPI_OK,
              api().setSymmKey(h(), c(), s.app, s.container, SGD_SM4_ECB, key.data(), key.size(), &handle));
    Bytes out(32);
    size_t length = out.size();
    // No init yet: Le 0, and the token says the order is wrong.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID,
              api().hmac(h(), c(), s.app, s.container, handle, data.data(), data.size(), out.data(), &length));
    // With m_hmacLen still 0 the command asks Le 00 00, and the token answers with the wrong-order
    // status.
    EXPECT_EQ(hex("00 00"), tail(sent().back(), 2));
    // A refused init (no such key) and a rejected id leave the length alone.
    EXPECT_EQ(COSAPI_SYM_KEY_NOT_FOUND, api().hmacInit(h(), c(), s.app, s.container, 0x77, SGD_SHA1));
    // Handle 0x77 names no key, so the token refuses the init and the length stays 0.
    EXPECT_EQ(0u, token->m_hmacLen);
    ASSERT_EQ(COSAPI_OK, api().hmacInit(h(), c(), s.app, s.container, handle, SGD_SHA1));
    EXPECT_EQ(20u, token->m_hmacLen);
    // Id 7 is rejected, and the 20 from the accepted SHA-1 init stays in place.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().hmacInit(h(), c(), s.app, s.container, handle, 7));
    EXPECT_EQ(20u, token->m_hmacLen);
    rig->forget();
    length = 0;
    ASSERT_EQ(COSAPI_OK, api().hmac(h(), c(), s.app, s.container, handle, data.data(), data.size(), nullptr,
                                    &length));
    // The size query returns 20 from m_hmacLen without sending a command.
    EXPECT_EQ(20u, length);
    EXPECT_TRUE(sent().empty());
}

// Each row of tokenBindings() becomes one instantiation of the suite, named by bindingName.
INSTANTIATE_TEST_SUITE_P(Bindings, TokenBehaviour, ::testing::ValuesIn(tokenBindings()), bindingName);

}  // namespace
