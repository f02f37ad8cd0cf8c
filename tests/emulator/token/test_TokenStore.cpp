// Applications, files, containers and certificates on the emulated token,
// sent as the host classes lay them out.
#include "tests/emulator/token/TokenTestSupport.h"

namespace {

using namespace tokentest;

class TokenStore : public ::testing::Test {
protected:
    // Every helper below reads s.app, so each test starts from the session that openSession
    // returns for this fixture's token.
    void SetUp() override { s = openSession(token); }

    Bytes fileRecord(const std::string &name, uint32_t size, uint32_t readRights = 0xFF, uint32_t writeRights = 0xFF) {
        // The name goes through field32, then come size, read rights and write rights as
        // big-endian 32-bit words; both rights default to 0xFF.
        return cat({field32(name), be32(size), be32(readRights), be32(writeRights)});
    }
    uint16_t createFile(const std::string &name, uint32_t size, uint32_t readRights = 0xFF,
                        uint32_t writeRights = 0xFF) {
        // The application id is split across P1 and P2: app 0x0102 gives P1 0x01 and P2 0x02. Only
        // the status word is returned.
        return send(token, case3(kCla, 0x30, s.app >> 8, s.app & 0xFF, fileRecord(name, size, readRights, writeRights)))
            .sw;
    }
    // One write command: application, offset, name, chunk.
    uint16_t writeChunk(const std::string &name, uint16_t offset, const Bytes &chunk) {
        // The body is application, offset, name length, name, chunk length and chunk. For "data.1"
        // with a 4080-byte chunk that is 2+2+2+6+2+4080 = 4094 bytes.
        const Bytes data = cat({be16(s.app), be16(offset), be16(static_cast<uint32_t>(name.size())), bytesOf(name),
                                be16(static_cast<uint32_t>(chunk.size())), chunk});
        return send(token, case3(kCla, 0x3A, 0, 0, data)).sw;
    }
    Reply readChunk(const std::string &name, uint16_t offset, uint16_t length, uint16_t le) {
        // The read body holds application, offset, requested length, name length and name; le is
        // passed on separately as the expected reply length.
        const Bytes data = cat({be16(s.app), be16(offset), be16(length), be16(static_cast<uint32_t>(name.size())),
                                bytesOf(name)});
        return send(token, case4(kCla, 0x38, 0, 0, data, le));
    }

    SkfToken token;
    Session s;
};

TEST_F(TokenStore, TenThousandBytesWrittenInThreeChunksReadBack) {
    Bytes content(10000);
    // The pattern repeats every 256 bytes, and chunk offsets such as 4080 are not multiples of
    // 256, so a chunk stored at the wrong offset would show up in the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(0x9000, createFile("data.1", 10000));
    // The host's chunks for a 6-byte name: 4080, 4080 and 1840 bytes.
    const size_t chunk = 4086 - 6;
    // Offsets run 0, 4080 and 8160; all of them fit the 16-bit offset field of writeChunk.
    for (size_t at = 0; at < content.size(); at += chunk) {
        // The last chunk is clipped to 10000 - 8160 = 1840 bytes.
        const size_t n = std::min(chunk, content.size() - at);
        ASSERT_EQ(0x9000, writeChunk("data.1", static_cast<uint16_t>(at),
                                     Bytes(content.begin() + static_cast<long>(at),
                                           content.begin() + static_cast<long>(at + n))));
    }
    // Read as the host does: chunks of 4096, Le the whole size each time.
    Bytes back;
    // Reads start at 0, 4096 and 8192; the last one asks for 10000 - 8192 = 1808 bytes.
    for (size_t at = 0; at < content.size(); at += 4096) {
        const uint16_t n = static_cast<uint16_t>(std::min<size_t>(4096, content.size() - at));
        const Reply r = readChunk("data.1", static_cast<uint16_t>(at), n, 10000);
        ASSERT_EQ(0x9000, r.sw);
        // Each reply must carry exactly the requested length, not the 10000 that Le allows.
        ASSERT_EQ(n, r.data.size());
        back.insert(back.end(), r.data.begin(), r.data.end());
    }
    EXPECT_EQ(content, back);
    // The name is sent alone as data with Le 12; the reply is size, read rights and write rights,
    // matching the defaults createFile used.
    const Reply info = send(token, case4(kCla, 0x36, s.app >> 8, s.app & 0xFF, bytesOf("data.1"), 12));
    EXPECT_EQ(cat({be32(10000), be32(0xFF), be32(0xFF)}), info.data);
}

TEST_F(TokenStore, FileBoundsNamesAndLists) {
    ASSERT_EQ(0x9000, createFile("small", 8));
    // A second file with the same name is refused with 0x6A92.
    EXPECT_EQ(0x6A92, createFile("small", 8));
    // One byte more than kDefaultTotalSpace is refused with 0x6A84.
    EXPECT_EQ(0x6A84, createFile("huge", bvemu::token::kDefaultTotalSpace + 1));
    // Offset 4 plus 5 bytes ends at 9, past the 8-byte file, which gives 0x6E01. An offset that is
    // itself past the end, as on the next line, gives a different status, 0x6B00.
    EXPECT_EQ(0x6E01, writeChunk("small", 4, Bytes(5, 1)));  // past the end
    EXPECT_EQ(0x6B00, writeChunk("small", 9, Bytes(1, 1)));  // offset past the end
    EXPECT_EQ(0x6A82, writeChunk("other", 0, Bytes(1, 1)));
    // AA BB fills bytes 6 and 7 of the 8-byte file.
    ASSERT_EQ(0x9000, writeChunk("small", 6, hex("AA BB")));
    // Only the 4 bytes from offset 4 come back: bytes 4 and 5 were never written and read as zero.
    const Reply tail = readChunk("small", 4, 4096, 4096);  // a chunk longer than what is left
    EXPECT_EQ(hex("00 00 AA BB"), tail.data);
    // A write whose chunk length field disagrees with its bytes.
    EXPECT_EQ(0x6700, send(token, case3(kCla, 0x3A, 0, 0,
                                         cat({be16(s.app), be16(0), be16(5), bytesOf("small"), be16(3), hex("01 02")})))
                          .sw);

    ASSERT_EQ(0x9000, createFile("b", 1));
    // Each name ends in a NUL and the list ends in one more; the test expects "b" ahead of
    // "small".
    EXPECT_EQ(cat({bytesOf("b"), {0}, bytesOf("small"), {0, 0}}),
              send(token, case2(kCla, 0x34, s.app >> 8, s.app & 0xFF, 0)).data);
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x32, s.app >> 8, s.app & 0xFF, bytesOf("b"))).sw);
    // Deleting a name that is already gone gives 0x6A82, the same status as writing to an unknown
    // name.
    EXPECT_EQ(0x6A82, send(token, case3(kCla, 0x32, s.app >> 8, s.app & 0xFF, bytesOf("b"))).sw);
}

TEST_F(TokenStore, FileRightsFollowThePins) {
    // Rights 0x10 for reading and 0x01 for writing.
    ASSERT_EQ(0x9000, createFile("secret", 4, 0x10, 0x01));  // user reads, admin writes
    // The write is refused while only the session's own security state is in place.
    EXPECT_EQ(0x6982, writeChunk("secret", 0, hex("01")));
    EXPECT_EQ(0x9000, readChunk("secret", 0, 4, 4).sw);
    // The application id is sent as data; afterwards even the read that worked a moment ago is
    // refused.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x1C, 0, 0, be16(s.app))).sw);  // clear the security state
    EXPECT_EQ(0x6982, readChunk("secret", 0, 4, 4).sw);
    ASSERT_EQ(0x9000, verifyPin(token, s.app, kAdmin, "admin-1"));
    EXPECT_EQ(0x9000, writeChunk("secret", 0, hex("01")));
}

TEST_F(TokenStore, ApplicationsNeedDeviceAuthenticationToComeAndGo) {
    // A second token, separate from the fixture's, on which deviceAuth has not yet run.
    SkfToken fresh;
    const Bytes record = applicationRecord("X", "a", 3, "u", 3);
    // Creating an application is refused with 0x6982 until deviceAuth succeeds.
    EXPECT_EQ(0x6982, send(fresh, case3(kCla, 0x20, 0, 0, record)).sw);
    ASSERT_EQ(0x9000, deviceAuth(fresh));
    ASSERT_EQ(0x9000, send(fresh, case3(kCla, 0x20, 0, 0, record)).sw);
    ASSERT_EQ(0x9000, send(fresh, case3(kCla, 0x20, 0, 0, applicationRecord("Y", "a", 3, "u", 3))).sw);
    EXPECT_EQ(cat({bytesOf("X"), {0}, bytesOf("Y"), {0, 0}}), send(fresh, case2(kCla, 0x22, 0, 0, 0)).data);
    ASSERT_EQ(0x9000, send(fresh, case3(kCla, 0x24, 0, 0, bytesOf("X"))).sw);
    // A second delete of X, and command 0x26 on the deleted name, both give 0x6A8B.
    EXPECT_EQ(0x6A8B, send(fresh, case3(kCla, 0x24, 0, 0, bytesOf("X"))).sw);
    EXPECT_EQ(0x6A8B, send(fresh, case4(kCla, 0x26, 0, 0, bytesOf("X"), 10)).sw);
    // A record of 79 zero bytes is refused on length.
    EXPECT_EQ(0x6700, send(fresh, case3(kCla, 0x20, 0, 0, Bytes(79))).sw);
}

TEST_F(TokenStore, ContainersAndTheirInformation) {
    EXPECT_EQ(0x6E02, send(token, case4(kCla, 0x40, 0, 0, cat({be16(s.app), bytesOf("C1")}), 2)).sw);
    // A 65-byte name is refused on length.
    EXPECT_EQ(0x6700, send(token, case4(kCla, 0x40, 0, 0, cat({be16(s.app), Bytes(65, 'n')}), 2)).sw);
    const Reply second = send(token, case4(kCla, 0x40, 0, 0, cat({be16(s.app), bytesOf("C2")}), 2));
    ASSERT_EQ(0x9000, second.sw);
    EXPECT_NE(s.container, static_cast<uint16_t>((second.data[0] << 8) | second.data[1]));
    // Command 0x46 takes the application id as data and lists names in the same NUL-separated form
    // as the file list.
    EXPECT_EQ(cat({bytesOf("C1"), {0}, bytesOf("C2"), {0, 0}}), send(token, case3(kCla, 0x46, 0, 0, be16(s.app))).data);

    const Bytes name = cat({be16(s.app), bytesOf("C1")});
    // The 11-byte information of C1 is all zero before a key exists, and changes after generateSm2
    // runs.
    EXPECT_EQ(hex("00 00000000 00000000 00 00"), send(token, case4(kCla, 0x4A, 0, 0, name, 11)).data);
    generateSm2(token, s);
    EXPECT_EQ(hex("02 00000100 00000000 00 00"), send(token, case4(kCla, 0x4A, 0, 0, name, 11)).data);

    // Closed, the id no longer works; opened by name, it does again.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x44, 0, 0, ids(s))).sw);
    // After the close, command 0x88 with the old ids is refused with 0x6A91.
    EXPECT_EQ(0x6A91, send(token, case4(kCla, 0x88, 1, 0, ids(s), 0)).sw);
    // Opening by name hands back the same id the session held, so the old ids work again.
    EXPECT_EQ(be16(s.container), send(token, case4(kCla, 0x42, 0, 0, name, 2)).data);
    EXPECT_EQ(0x9000, send(token, case4(kCla, 0x88, 1, 0, ids(s), 0)).sw);

    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x48, 0, 0, name)).sw);
    // Once the container is deleted, opening it by name gives 0x6A91.
    EXPECT_EQ(0x6A91, send(token, case4(kCla, 0x42, 0, 0, name, 2)).sw);
}

TEST_F(TokenStore, CertificatesByKind) {
    const Bytes cert(1000, 0x5C);
    EXPECT_EQ(0x6A96, send(token, case4(kCla, 0x4E, 1, 0, ids(s), 0)).sw);
    // The body is ids, a kind byte, a big-endian 32-bit length, then the certificate.
    ASSERT_EQ(0x9000, send(token, case3(kCla, 0x4C, 0, 0, cat({ids(s), {1}, be32(1000), cert}))).sw);
    // The length field says 1001 while only 1000 bytes follow, which gives 0x6700.
    EXPECT_EQ(0x6700, send(token, case3(kCla, 0x4C, 0, 0, cat({ids(s), {0}, be32(1001), cert}))).sw);
    EXPECT_EQ(cat({be32(1000), cert}), send(token, case4(kCla, 0x4E, 1, 0, ids(s), 0)).data);
    // Kind 0 stays absent after a kind-1 import.
    EXPECT_EQ(0x6A96, send(token, case4(kCla, 0x4E, 0, 0, ids(s), 0)).sw);
    const Bytes name = cat({be16(s.app), bytesOf("C1")});
    // Only byte 9 of the container information changes, to 01, after the kind-1 certificate.
    EXPECT_EQ(hex("00 00000000 00000000 01 00"), send(token, case4(kCla, 0x4A, 0, 0, name, 11)).data);
}

}  // namespace
