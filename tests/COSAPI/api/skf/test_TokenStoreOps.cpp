// Applications, files, containers and certificates on the tokens of the key
// transports (USB key, UART bridge, BV206 disk), byte for byte as the token
// received them; the replies the host must read strictly are given to the
// emulated token to answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/transport/COSReturnCode.h"
#include "tests/COSAPI/api/skf/TokenOps.h"

namespace {

using namespace skftest;
using bvemu::token::TokenFault;
using bvemu::token::TokenFaultKind;

// Every test below runs once for each binding listed by the two instantiations at the end of the
// document: once for the key transports and once for the disk class.
class TokenStoreOps : public TokenSuite {};

// ---- applications -------------------------------------------------------------------

TEST_P(TokenStoreOps, TheApplicationRecordGoesOutFieldByField) {
    // Authentication has to succeed before the application is created, so the test stops at once
    // if it fails.
    ASSERT_EQ(COSAPI_OK, authenticate(*rig));
    Struct_cosAPPLICATIONINFO info = applicationInfo(kApplication, kAdminSecret, kUserSecret, 10);
    info.userPinRetryCount = 5;
    info.createFileRights = 0x11223344;
    info.extByte1 = 0xA1;
    info.extByte2 = 0xB2;
    info.extWord = 0x0102;
    // Clearing the record of sent commands leaves sent() holding only the createApplication
    // exchange that the next assertions inspect.
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().createApplication(h(), c(), &info));
    // The 80-byte record is laid out as a 32-byte name field, then the admin secret zero-padded to
    // 16 bytes and its retry count 10 as a big-endian 32-bit value, then the user secret padded to
    // 16 and its count 5. After those come createFileRights 0x11223344, the two extension bytes
    // and extWord 0x0102, also big-endian: 32+16+4+16+4+4+1+1+2 = 80.
    const Bytes expected = cat({field32(kApplication), bytesOf(kAdminSecret), Bytes(16 - kAdminSecret.size(), 0),
                                hex("00 00 00 0A"), bytesOf(kUserSecret), Bytes(16 - kUserSecret.size(), 0),
                                hex("00 00 00 05 11 22 33 44 A1 B2 01 02")});
    ASSERT_EQ(80u, expected.size());
    ASSERT_EQ(1u, sent().size());
    // After the 80 20 00 00 header, the three bytes 00 00 50 give the body length 0x50 = 80 in the
    // extended form.
    EXPECT_EQ(cat({hex("80 20 00 00 00 00 50"), expected}), sent()[0]);

    // The token found both PINs where the record puts them.
    const uint16_t app = openApp(*rig);
    // Verifying both PINs against the emulated token shows that each secret landed in its own slot
    // of the record.
    EXPECT_EQ(COSAPI_OK, api().verifyPin(h(), c(), kAdminPin, app, bytesOf(kAdminSecret).data(),
                                         kAdminSecret.size()));
    EXPECT_EQ(COSAPI_OK,
              api().verifyPin(h(), c(), kUserPin, app, bytesOf(kUserSecret).data(), kUserSecret.size()));

    // Each of these calls fails its argument check on a null pointer or a zero length, so none of
    // them may reach the token; the empty sent() proves it.
    rig->forget();
    _COSAPI_SKF_AppOpenInfo open;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().createApplication(h(), c(), nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().deleteApplication(h(), c(), nullptr, 3));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().deleteApplication(h(), c(), bytesOf(kApplication).data(), 0));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().openApplication(h(), c(), bytesOf(kApplication).data(), 3, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().openApplication(h(), c(), nullptr, 3, &open));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().enumApplication(h(), c(), nullptr, nullptr));
    EXPECT_TRUE(sent().empty());
}

TEST_P(TokenStoreOps, OpeningTakesExactlyTenBytesAndClosingSendsTheId) {
    const std::string name = kApplication;
    rig->token().addApplication(name, kAdminSecret, kUserSecret);
    _COSAPI_SKF_AppOpenInfo open;
    for (size_t n : {9u, 11u}) {
        // Filling the structure with 0x5A shows whether a rejected reply wrote any field.
        std::memset(&open, 0x5A, sizeof(open));
        // A 9- or 11-byte reply to INS 0x26 must be refused, because only exactly ten bytes
        // decode.
        answerNext(*rig, 0x26, counting(n));
        EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
                  api().openApplication(h(), c(), bytesOf(name).data(), name.size(), &open))
            << n;
        EXPECT_EQ(0x5A5A5A5Au, +open.value) << n;
        EXPECT_EQ(0x5A5A, +open.word2) << n;
    }
    rig->forget();
    // The reply decodes as bytes 0-3 giving value 0x00000102, byte 4 giving byte1 = 3, byte 5
    // giving byte2 = 4, bytes 6-7 giving word1 = 0x0506 and bytes 8-9 giving word2 = 0x0708, all
    // big-endian.
    answerNext(*rig, 0x26, hex("00 00 01 02 03 04 05 06 07 08"));
    ASSERT_EQ(COSAPI_OK, api().openApplication(h(), c(), bytesOf(name).data(), name.size(), &open));
    // The command carries the three-byte name after a length of 00 00 03, and asks for exactly 00
    // 0A = 10 bytes back.
    EXPECT_EQ(cat({hex("80 26 00 00 00 00 03"), bytesOf(name), hex("00 0A")}), sent().back());
    EXPECT_EQ(0x102u, +open.value);
    EXPECT_EQ(3, +open.byte1);
    EXPECT_EQ(4, +open.byte2);
    EXPECT_EQ(0x506, +open.word1);
    EXPECT_EQ(0x708, +open.word2);

    // No such application on the token: the command goes out all the same.
    EXPECT_EQ(COSAPI_APP_NOT_FOUND, api().closeApplication(h(), c(), 0x1234));
    EXPECT_EQ(hex("80 28 00 00 00 00 02 12 34"), sent().back());
}

// An empty reply counts as a one-byte list. A buffer that is too small leaves the caller's length
// as it was rather than reporting the size needed, while a size query with no buffer reports the
// size.
TEST_P(TokenStoreOps, ApplicationListsAnEmptyOneAsOneZeroByte) {
    struct Case {
        const char *name;
        Bytes reply;
        bool buffer;
        size_t length;
        uint32_t code;
        size_t lengthAfter;
        Bytes written;
    };
    const Bytes twenty = counting(20, 'a');
    const std::vector<Case> cases = {
        {"empty, size query", {}, false, 0, COSAPI_OK, 1, {}},
        {"empty, no room", {}, true, 0, COSAPI_BUFFER_TOO_SMALL, 0, {}},
        {"empty, five bytes of room", {}, true, 5, COSAPI_OK, 1, {0x00}},
        {"twenty, size query", twenty, false, 0, COSAPI_OK, 20, {}},
        {"twenty, nineteen bytes of room", twenty, true, 19, COSAPI_BUFFER_TOO_SMALL, 19, {}},
        {"twenty, twenty bytes of room", twenty, true, 20, COSAPI_OK, 20, twenty},
    };
    for (const Case &cs : cases) {
        // The same table is run against enumApplication (INS 0x22) and enumFiles (INS 0x34), so
        // both lists must follow the same length rules.
        for (uint8_t ins : {0x22, 0x34}) {
            // The 0xEE fill lets the checks below see both what was written and that nothing was
            // written past it.
            Bytes out(32, 0xEE);
            size_t length = cs.length;
            answerNext(*rig, ins, cs.reply);
            const uint32_t rc = ins == 0x22 ? api().enumApplication(h(), c(), cs.buffer ? out.data() : nullptr,
                                                                    &length)
                                            : api().enumFiles(h(), c(), 1, cs.buffer ? out.data() : nullptr,
                                                              &length);
            EXPECT_EQ(cs.code, rc) << cs.name << " " << int(ins);
            EXPECT_EQ(cs.lengthAfter, length) << cs.name << " " << int(ins);
            EXPECT_EQ(cs.written, part(out, 0, cs.written.size())) << cs.name << " " << int(ins);
            // The byte just after the expected output must still be 0xEE; for the cases that write
            // nothing this is the first byte.
            EXPECT_EQ(0xEE, out[cs.written.size()]) << cs.name << " " << int(ins);
        }
    }
    // A size query is an exchange with the token.
    EXPECT_EQ(2u * cases.size(), sent().size());
}

// ---- files ----------------------------------------------------------------------------

TEST_P(TokenStoreOps, FilesMoveInPiecesAroundAFourByteName) {
    const ApiSession s = openApiSession(*rig);
    const std::string name = "FILE";
    const _COSAPI_SKF_FileAttr attributes = anyoneFile(name, 10000);
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().createFile(h(), c(), s.app, &attributes));
    // The body is 0x2C = 44 bytes: a 32-byte name field, then size 10000 = 0x00002710 and read and
    // write rights 0xFF each, every value as a 32-bit big-endian field.
    EXPECT_EQ(cat({hex("80 30"), be16(s.app), hex("00 00 2C"), field32(name), hex("00 00 27 10 00 00 00 FF 00 00 00 FF")}),
              sent().back());

    const Bytes data = counting(10000, 3);
    rig->forget();
    ASSERT_EQ(COSAPI_OK,
              api().writeFile(h(), c(), s.app, 0, bytesOf(name).data(), name.size(), data.data(), data.size()));
    ASSERT_EQ(3u, sent().size());
    // Each write piece holds at most 4082 data bytes. With 8 bytes of app id, offset, name length
    // and piece length plus the 4-byte name, a full piece fills a 4094-byte body, and 10000 = 4082
    // + 4082 + 1836.
    const size_t pieces[] = {4082, 4082, 1836};
    for (size_t k = 0; k < 3; ++k) {
        const size_t field = 8 + name.size() + pieces[k];
        EXPECT_EQ(k < 2 ? 4094u : 1848u, field) << k;
        // The body length follows a single 00 byte. The piece's offset is 4082·k, so the pieces
        // sit at 0, 4082 and 8164.
        const Bytes expected = cat({hex("80 3A 00 00 00"), be16(static_cast<uint32_t>(field)), be16(s.app),
                                    be16(static_cast<uint32_t>(4082 * k)), be16(4), bytesOf(name),
                                    be16(static_cast<uint32_t>(pieces[k])), part(data, 4082 * k, pieces[k])});
        EXPECT_EQ(expected, sent()[k]) << k;
    }

    rig->forget();
    Bytes back(10000, 0);
    size_t length = back.size();
    ASSERT_EQ(COSAPI_OK, api().readFile(h(), c(), s.app, 0, back.size(), bytesOf(name).data(), name.size(),
                                        back.data(), &length));
    EXPECT_EQ(data, back);
    EXPECT_EQ(10000u, length);
    ASSERT_EQ(3u, sent().size());
    // Reads go in 0x1000-byte pieces, and the last one takes the rest: 10000 − 8192 = 1808 =
    // 0x710.
    const uint16_t offsets[] = {0x0000, 0x1000, 0x2000};
    const uint16_t lengths[] = {0x1000, 0x1000, 0x0710};
    for (size_t k = 0; k < 3; ++k) {
        // The 12-byte body is app id, offset, piece length, name length 4 and the name. The two
        // bytes after it are 0x2710 (10000) in every piece.
        EXPECT_EQ(cat({hex("80 38 00 00 00 00 0C"), be16(s.app), be16(offsets[k]), be16(lengths[k]), be16(4),
                       bytesOf(name), hex("27 10")}),
                  sent()[k])
            << k;
    }

    // Exactly one piece's worth is one command; one byte more is two.
    for (size_t n : {4082u, 4083u}) {
        rig->forget();
        ASSERT_EQ(COSAPI_OK, api().writeFile(h(), c(), s.app, 100, bytesOf(name).data(), name.size(), data.data(),
                                             n));
        ASSERT_EQ(n == 4082 ? 1u : 2u, sent().size()) << n;
        const Bytes last = sent().back();
        EXPECT_EQ(be16(static_cast<uint32_t>(n == 4082 ? 100 : 100 + 4082)), part(last, 9, 2)) << n;
        EXPECT_EQ(be16(n == 4082 ? 4082 : 1), part(last, 17, 2)) << n;
    }
    rig->forget();
    length = back.size();
    // A 4096-byte read is a single piece whose length field, at byte 11, is 0x1000.
    ASSERT_EQ(COSAPI_OK, api().readFile(h(), c(), s.app, 0, 4096, bytesOf(name).data(), name.size(), back.data(),
                                        &length));
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(hex("10 00"), part(sent()[0], 11, 2));
}

TEST_P(TokenStoreOps, ReadsStopAtTheFirstFailingPiece) {
    const ApiSession s = openApiSession(*rig);
    const std::string name = "FILE";
    const _COSAPI_SKF_FileAttr attributes = anyoneFile(name, 10000);
    ASSERT_EQ(COSAPI_OK, api().createFile(h(), c(), s.app, &attributes));
    const Bytes data = counting(10000, 5);
    ASSERT_EQ(COSAPI_OK,
              api().writeFile(h(), c(), s.app, 0, bytesOf(name).data(), name.size(), data.data(), data.size()));

    // The first piece passes untouched, the second is refused.
    TokenFault untouched;
    // Faults are taken in order for INS 0x38. An over-long fault of zero extra bytes leaves the
    // first piece's reply as it is, so the refusal lands on the second piece.
    untouched.kind = TokenFaultKind::OverLong;
    untouched.ins = 0x38;
    untouched.amount = 0;
    rig->token().injectFault(untouched);
    TokenFault refused;
    refused.ins = 0x38;
    // Status 0x6A82 comes back from readFile as COSAPI_FILE_NOT_FOUND.
    refused.status = 0x6A82;
    rig->token().injectFault(refused);
    rig->forget();
    Bytes back(10000, 0xEE);
    size_t length = back.size();
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, api().readFile(h(), c(), s.app, 0, back.size(), bytesOf(name).data(),
                                                    name.size(), back.data(), &length));
    // The read stops at the refused piece, so the third piece is never requested.
    EXPECT_EQ(2u, sent().size());
    // The first piece's 4096 bytes are already in the caller's buffer, and everything after them
    // is still 0xEE.
    EXPECT_EQ(part(data, 0, 4096), part(back, 0, 4096));
    EXPECT_EQ(Bytes(back.size() - 4096, 0xEE), part(back, 4096, back.size() - 4096));

    // Sizes the caller fixes are answered without the token.
    rig->forget();
    // A zero-byte read succeeds without any exchange.
    length = 10;
    EXPECT_EQ(COSAPI_OK,
              api().readFile(h(), c(), s.app, 0, 0, bytesOf(name).data(), name.size(), back.data(), &length));
    // Without a buffer, a size fixed at 150 bytes is reported back in length when the caller
    // offers room for at least that much.
    length = 200;
    EXPECT_EQ(COSAPI_OK,
              api().readFile(h(), c(), s.app, 0, 150, bytesOf(name).data(), name.size(), nullptr, &length));
    EXPECT_EQ(150u, length);
    // Room for 149 of 150 bytes is too small, and the caller's length is left unchanged.
    length = 149;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              api().readFile(h(), c(), s.app, 0, 150, bytesOf(name).data(), name.size(), nullptr, &length));
    EXPECT_EQ(149u, length);
    EXPECT_TRUE(sent().empty());
}

TEST_P(TokenStoreOps, FileAttributesAndInformationTravelBigEndian) {
    const ApiSession s = openApiSession(*rig);
    // A size of 0x00010000 does not fit 16 bits, so it shows that the size field is a full 32-bit
    // value.
    const _COSAPI_SKF_FileAttr big = anyoneFile("BIG", 0x00010000);
    rig->forget();
    // Only the bytes sent are checked here, not the return code.
    api().createFile(h(), c(), s.app, &big);
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(cat({hex("80 30"), be16(s.app)}), part(sent()[0], 0, 4));
    // The size starts after the 7-byte header and the 32-byte name field.
    EXPECT_EQ(hex("00 01 00 00"), part(sent()[0], 7 + 32, 4));

    const std::string name = "INFO";
    _COSAPI_SKF_FileInfo info;
    std::memset(&info, 0x5A, sizeof(info));
    // The 12-byte reply holds size 0x1000, read rights 0xFF and write rights 0x11, each as a
    // 32-bit big-endian value.
    answerNext(*rig, 0x36, hex("00 00 10 00 00 00 00 FF 00 00 00 11"));
    ASSERT_EQ(COSAPI_OK, api().getFileInfo(h(), c(), s.app, bytesOf(name).data(), name.size(), &info));
    EXPECT_EQ(4096u, +info.fileSize);
    EXPECT_EQ(0xFFu, +info.readRights);
    EXPECT_EQ(0x11u, +info.writeRights);
    EXPECT_EQ(cat({hex("80 36"), be16(s.app), hex("00 00 04"), bytesOf(name), hex("00 0C")}), sent().back());
    // An 11- or 13-byte reply is refused and leaves the earlier decoded fileSize of 4096 in place.
    for (size_t n : {11u, 13u}) {
        answerNext(*rig, 0x36, counting(n));
        EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
                  api().getFileInfo(h(), c(), s.app, bytesOf(name).data(), name.size(), &info))
            << n;
        EXPECT_EQ(4096u, +info.fileSize) << n;
    }
}

// ---- containers and certificates -------------------------------------------------------

TEST_P(TokenStoreOps, ContainerNamesIdsAndInformation) {
    const ApiSession s = openApiSession(*rig);
    // 64 bytes is the longest name accepted. The body is 0x42 = 66 bytes (app id plus name), and 2
    // bytes of container id are asked back.
    const Bytes name64(64, 'c');
    unsigned short id = 0;
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().createContainer(h(), c(), s.app, name64.data(), name64.size(), &id));
    EXPECT_EQ(cat({hex("80 40 00 00 00 00 42"), be16(s.app), name64, hex("00 02")}), sent().back());
    rig->forget();
    // A zero-length or 65-byte name is refused before anything is sent.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().createContainer(h(), c(), s.app, name64.data(), 0, &id));
    const Bytes name65(65, 'c');
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().createContainer(h(), c(), s.app, name65.data(), name65.size(), &id));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api().deleteContainer(h(), c(), s.app, name65.data(), name65.size()));
    EXPECT_TRUE(sent().empty());

    struct Opened {
        Bytes reply;
        uint32_t code;
        unsigned short id;
    };
    // Two bytes give the big-endian id 7, and a third byte is ignored. A single byte is refused
    // and leaves id at its 0x5A5A fill.
    for (const Opened &o : {Opened{hex("00 07"), COSAPI_OK, 7}, Opened{hex("00 07 FF"), COSAPI_OK, 7},
                            Opened{hex("07"), COSAPI_RECEIVE_DATA_INVALID, 0x5A5A}}) {
        id = 0x5A5A;
        answerNext(*rig, 0x42, o.reply);
        EXPECT_EQ(o.code, api().openContainer(h(), c(), s.app, bytesOf(kContainer).data(), kContainer.size(), &id));
        EXPECT_EQ(o.id, id);
    }

    // Both ids go out big-endian in a four-byte body; the return code is not checked.
    api().closeContainer(h(), c(), 0x0102, 0x0304);
    EXPECT_EQ(hex("80 44 00 00 00 00 04 01 02 03 04"), sent().back());

    // An empty container list is no list, whatever the buffer.
    for (bool buffer : {false, true}) {
        Bytes out(8);
        size_t length = out.size();
        answerNext(*rig, 0x46, {});
        EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
                  api().enumContainer(h(), c(), s.app, buffer ? out.data() : nullptr, &length));
        EXPECT_EQ(8u, length);
    }
    EXPECT_EQ(cat({hex("80 46 00 00 00 00 02"), be16(s.app)}), sent().back());

    _COSAPI_SKF_ContainerInfo info;
    for (bool second : {false, true}) {
        std::memset(&info, 0x5A, sizeof(info));
        // Eleven bytes are asked for (00 0B). byte1 is 01, value1 is 00 00 01 00 = 256, value2 is
        // 0, byte2 is 01 and byte3 is 00, and the twelfth byte 0x99 is ignored. Both
        // getContainerInfo calls decode it the same way.
        answerNext(*rig, 0x4A, hex("01 00 00 01 00 00 00 00 00 01 00 99"));
        ASSERT_EQ(COSAPI_OK, second ? api().getContainerInfo_v2(h(), c(), s.app, bytesOf(kContainer).data(),
                                                                kContainer.size(), &info)
                                    : api().getContainerInfo(h(), c(), s.app, bytesOf(kContainer).data(),
                                                             kContainer.size(), &info));
        EXPECT_EQ(1, +info.byte1);
        EXPECT_EQ(256u, +info.value1);
        EXPECT_EQ(0u, +info.value2);
        EXPECT_EQ(1, +info.byte2);
        EXPECT_EQ(0, +info.byte3);
        EXPECT_EQ(cat({hex("80 4A 00 00 00 00 04"), be16(s.app), bytesOf(kContainer), hex("00 0B")}),
                  sent().back());
    }
    // Ten bytes are too few, so info keeps byte1 = 1 from the last successful call.
    answerNext(*rig, 0x4A, counting(10));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              api().getContainerInfo(h(), c(), s.app, bytesOf(kContainer).data(), kContainer.size(), &info));
    EXPECT_EQ(1, +info.byte1);
}

TEST_P(TokenStoreOps, CertificatesTravelWholeAndTheirLengthsAreChecked) {
    // The command bytes below depend on the session's app id 1 and container id 2.
    const ApiSession s = openSecondContainer(*rig);
    ASSERT_EQ(1, s.app);
    ASSERT_EQ(2, s.container);
    const Bytes certificate = counting(1000, 0x30);
    rig->forget();
    ASSERT_EQ(COSAPI_OK, api().importCertificate(h(), c(), s.app, s.container, 1, certificate.data(),
                                                 certificate.size()));
    ASSERT_EQ(1u, sent().size());
    // The certificate goes in one command whose body is 0x3F1 = 1009 bytes: app 0001, container
    // 0002, the flag byte 01, the 32-bit length 0x3E8 = 1000, then the 1000 certificate bytes.
    EXPECT_EQ(cat({hex("80 4C 00 00 00 03 F1 00 01 00 02 01 00 00 03 E8"), certificate}), sent()[0]);

    size_t length = 0;
    // A size query with no buffer still exchanges with the token. The flag argument 1 travels as
    // the third byte of the command.
    ASSERT_EQ(COSAPI_OK, api().exportCertificate(h(), c(), s.app, s.container, 1, nullptr, &length));
    EXPECT_EQ(1000u, length);
    EXPECT_EQ(hex("80 4E 01 00 00 00 04 00 01 00 02 00 00"), sent().back());
    Bytes back(1000);
    ASSERT_EQ(COSAPI_OK, api().exportCertificate(h(), c(), s.app, s.container, 1, back.data(), &length));
    EXPECT_EQ(certificate, back);

    Bytes out(8, 0xEE);
    // The reply is a 4-byte big-endian length of 3 followed by the bytes. Only those three are
    // copied, so the fourth byte of out keeps its 0xEE.
    answerNext(*rig, 0x4E, hex("00 00 00 03 AA BB CC"));
    length = out.size();
    ASSERT_EQ(COSAPI_OK, api().exportCertificate(h(), c(), s.app, s.container, 0, out.data(), &length));
    EXPECT_EQ(3u, length);
    EXPECT_EQ(hex("AA BB CC EE"), part(out, 0, 4));
    EXPECT_EQ(0x00, sent().back()[2]);
    answerNext(*rig, 0x4E, hex("00 00 00 03 AA BB CC"));
    // Two bytes of room for a three-byte certificate is too small, and the caller's length of 2 is
    // left unchanged.
    length = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api().exportCertificate(h(), c(), s.app, s.container, 0, out.data(), &length));
    EXPECT_EQ(2u, length);

    // Length fields that reach past the reply: the real certificate one byte
    // short of what it claims, a reply without a whole field, a huge claim.
    lieAboutLength(*rig, 0x4E, 0);
    // After a refused length the buffer is still all 0xEE, and the caller's 1010 is unchanged.
    length = back.size() + 10;
    back.assign(length, 0xEE);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              api().exportCertificate(h(), c(), s.app, s.container, 1, back.data(), &length));
    EXPECT_EQ(1010u, length);
    EXPECT_EQ(Bytes(1010, 0xEE), back);
    // A three-byte reply lacks a whole length field, and 0xFFFFFFFF claims far more than the two
    // bytes that follow it. Both are refused with length untouched.
    for (const Bytes &lie : {hex("00 00 00"), hex("FF FF FF FF 01 02")}) {
        answerNext(*rig, 0x4E, lie);
        length = back.size();
        EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
                  api().exportCertificate(h(), c(), s.app, s.container, 1, nullptr, &length));
        EXPECT_EQ(1010u, length);
    }
}

// Each instantiation supplies its own bindings and names each run with bindingName.
INSTANTIATE_TEST_SUITE_P(KeyTransports, TokenStoreOps, ::testing::ValuesIn(keyTransportBindings()), bindingName);
INSTANTIATE_TEST_SUITE_P(DiskClass, TokenStoreOps, ::testing::ValuesIn(diskClassBindings()), bindingName);

}  // namespace
