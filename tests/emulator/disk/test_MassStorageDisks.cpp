// The emulated mass-storage disks on their own, with blocks and APDUs built
// here: what they refuse, and what the SKF disk token leaves to the token.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/disk/DiskDeviceMath.h"
#include "emulator/disk/FakeMassStorage.h"
#include "emulator/disk/MassStorageToken.h"
#include "emulator/disk/QuorinExDisk.h"

namespace {

using bvemu::disk::Bytes;
using bvemu::disk::QuorinExDisk;

// Builds a QuorinEx command block: 55 AA, a zero byte, the command, two zero bytes, the data
// length as two big-endian bytes, the data, then a big-endian CRC-16 (Kermit) over everything
// before it. With empty data the CRC covers 8 bytes and the block is 10 bytes long; spoilCrc flips
// the CRC's lowest bit so the sum no longer matches.
Bytes block(uint8_t cmd, const Bytes &data, bool spoilCrc = false) {
    Bytes b = {0x55, 0xAA, 0x00, cmd, 0x00, 0x00};
    bvemu::disk::pushBe16(b, static_cast<unsigned>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    unsigned crc = bvemu::disk::crc16Kermit(b.data(), b.size());
    if (spoilCrc) crc ^= 1;
    bvemu::disk::pushBe16(b, crc);
    return b;
}

// Status byte of a reply block.
int statusOf(const Bytes &reply) { return reply.size() > 5 ? reply[5] : -1; }

// The pin block table marks the odd positions (i % 2 is 1) and leaves the even ones at 0; the
// change table is set for the first 16 of the 32 positions only.
bvemu::disk::QuorinExDiskConfig config() {
    bvemu::disk::QuorinExDiskConfig c;
    for (size_t i = 0; i < 32; ++i) {
        c.pinBlockTable[i] = i % 2;
        c.changeBlockTable[i] = i < 16;
    }
    return c;
}

// Each challenge (0x21) serves one following command. A pin block is accepted only if it comes
// right after a challenge, and a wrong one clears the verified state.
TEST(QuorinExDisk, AChallengeServesTheNextCommandOnly) {
    QuorinExDisk disk(config());
    disk.setFixedChallenge(Bytes(16, 0x0F));
    Bytes pinBlock(32);
    // Every odd position, which config() marks in the pin block table, holds the digit '7' XORed
    // with the fixed challenge byte 0x0F; the unmarked even positions get 0xEE filler.
    for (size_t i = 0; i < 32; ++i) pinBlock[i] = i % 2 ? static_cast<uint8_t>('7' ^ 0x0F) : 0xEE;
    const Bytes reply = disk.respond(block(0x21, {}));
    EXPECT_EQ(0, statusOf(reply));
    EXPECT_EQ(0xA1, reply[3]);  // the command echoed with its top bit
    EXPECT_EQ(0, statusOf(disk.respond(block(0x2C, pinBlock))));
    EXPECT_TRUE(disk.pinVerified());
    // The same pin block is refused with status 2 once its challenge has been used.
    EXPECT_EQ(2, statusOf(disk.respond(block(0x2C, pinBlock))));  // no challenge left
    disk.respond(block(0x21, {}));
    // The 0x05 between challenge and pin block uses up the challenge, so the pin block after it
    // gets status 2 again.
    disk.respond(block(0x05, {}));
    EXPECT_EQ(2, statusOf(disk.respond(block(0x2C, pinBlock))));
    disk.respond(block(0x21, {}));
    // Byte 1 is a marked position, so flipping one bit there makes the pin wrong: status 1, and
    // the earlier verification is dropped.
    pinBlock[1] ^= 1;
    EXPECT_EQ(1, statusOf(disk.respond(block(0x2C, pinBlock))));
    EXPECT_FALSE(disk.pinVerified());
}

// A block that fails its check gets status 14 and the finger list stays as it was; only the
// well-formed 0x03 empties it.
TEST(QuorinExDisk, ABlockWithABadCrcChangesNothing) {
    QuorinExDisk disk(config());
    disk.addFinger(3, "f");
    EXPECT_EQ(14, statusOf(disk.respond(block(0x03, {}, true))));
    EXPECT_EQ(1u, disk.fingers().size());
    // Input too short to be any block still gets a reply carrying status 14 (statusOf would give
    // -1 only for a reply of five bytes or fewer).
    EXPECT_EQ(14, statusOf(disk.respond(Bytes{0x01, 0x02})));
    EXPECT_EQ(0, statusOf(disk.respond(block(0x03, {}))));
    EXPECT_TRUE(disk.fingers().empty());
}

// A nonzero byte 2, or a byte after the CRC, makes a block the disk does not take as a command;
// the finger stays.
TEST(QuorinExDisk, ABlockOfAnotherFormIsNoCommand) {
    QuorinExDisk disk(config());
    disk.addFinger(3, "f");
    Bytes marked = block(0x03, {});
    marked[2] = 0x01;
    Bytes longer = block(0x03, {});
    longer.push_back(0x00);
    for (const Bytes &b : {marked, longer}) {
        const Bytes reply = disk.respond(b);
        // The reply echoes no command: byte 3 is 0x80 with no command bits, where an accepted 0x03
        // would give 0x83 (as 0x21 gave 0xA1 above).
        EXPECT_EQ(0x80, reply[3]);
        EXPECT_EQ(14, statusOf(reply));
    }
    EXPECT_EQ(1u, disk.fingers().size());
}

// One transfer of the CommMassEx disk: a command block with the opcode, the
// sector count and the bytes after it.
Bytes massTransfer(uint8_t op, unsigned sectors, const Bytes &after = {}) {
    // The transfer starts with the command block's length (16), then the 16 block bytes: 0xFF, the
    // opcode and the sector count as big-endian in block bytes 7 and 8. Block byte n is transfer
    // byte n + 1, so stray[5] below is block byte 4. For 2 sectors, t[8] = 0 and t[9] = 2.
    Bytes t(17, 0);
    t[0] = 16;
    t[1] = 0xFF;
    t[2] = op;
    t[8] = static_cast<uint8_t>(sectors >> 8);
    t[9] = static_cast<uint8_t>(sectors);
    t.insert(t.end(), after.begin(), after.end());
    return t;
}

// Zero-pads the frame to whole 512-byte sectors; a frame longer than that is cut, so a 600-byte
// frame in one sector is left with 512 bytes.
Bytes inSectors(Bytes frame, size_t sectors) {
    frame.resize(sectors * 512, 0);
    return frame;
}

// Only a read gets an in-buffer (1024 bytes) and a length; a write passes null for both. The
// zeroed context carries nothing but the mode, and the disk's return code is passed back
// unchanged.
uint32_t send(bvemu::disk::FakeDisk &disk, uint32_t mode, const Bytes &out) {
    _deviceContext control;
    std::memset(&control, 0, sizeof(control));
    control.mode = mode;
    unsigned char in[1024];
    size_t inLength = sizeof(in);
    return disk.handle(&control, out.data(), out.size(), mode == DEVIO_MODE_READ ? in : nullptr,
                       mode == DEVIO_MODE_READ ? &inLength : nullptr);
}

// Four well-formed transfers are accepted. Each of the others differs from one of them in a single
// way and must be refused with DEVIO_COMMAND_INVALID.
TEST(FakeCommMassEx, EveryByteOfTheCommandBlocksAndTheFrameIsChecked) {
    using bvemu::disk::taggedFrame;
    const Bytes apdu = {0x80, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x04};
    const Bytes frame = taggedFrame(apdu);
    Bytes stray = massTransfer(0x01, 1, inSectors(frame, 1));
    stray[5] = 0x01;  // a byte of the block outside the count
    Bytes strayTail = massTransfer(0x01, 1, inSectors(frame, 1));
    strayTail[16] = 0x01;
    Bytes badTag = frame;
    // Changing the frame's byte 4 to 0xC1 is the case the list names "no tag".
    badTag[4] = 0xC1;
    // 600 bytes need two 512-byte sectors; the 7-byte APDU sent in two sectors is the "a sector
    // too many" case.
    const Bytes longFrame = taggedFrame(Bytes(600, 0x11));
    Bytes statusStray = massTransfer(0x02, 0);
    statusStray[10] = 0x01;
    const struct {
        const char *what;
        uint32_t mode;
        Bytes out;
        uint32_t rc;
    } cases[] = {
        {"write", DEVIO_MODE_WRITE, massTransfer(0x01, 1, inSectors(frame, 1)), DEVIO_OK},
        {"two-sector frame", DEVIO_MODE_WRITE, massTransfer(0x01, 2, inSectors(longFrame, 2)), DEVIO_OK},
        {"status", DEVIO_MODE_READ, massTransfer(0x02, 0), DEVIO_OK},
        {"read", DEVIO_MODE_READ, massTransfer(0x03, 1), DEVIO_OK},
        {"write, block byte 4", DEVIO_MODE_WRITE, stray, DEVIO_COMMAND_INVALID},
        {"write, block byte 15", DEVIO_MODE_WRITE, strayTail, DEVIO_COMMAND_INVALID},
        {"write, a sector too many", DEVIO_MODE_WRITE, massTransfer(0x01, 2, inSectors(frame, 2)),
         DEVIO_COMMAND_INVALID},
        {"write, a length beyond the sectors", DEVIO_MODE_WRITE,
         massTransfer(0x01, 1, inSectors(taggedFrame(apdu, 600), 1)), DEVIO_COMMAND_INVALID},
        {"write, no tag", DEVIO_MODE_WRITE, massTransfer(0x01, 1, inSectors(badTag, 1)), DEVIO_COMMAND_INVALID},
        {"write, opcode FF 04", DEVIO_MODE_WRITE, massTransfer(0x04, 1, inSectors(frame, 1)),
         DEVIO_COMMAND_INVALID},
        {"status counting a sector", DEVIO_MODE_READ, massTransfer(0x02, 1), DEVIO_COMMAND_INVALID},
        {"status, block byte 9", DEVIO_MODE_READ, statusStray, DEVIO_COMMAND_INVALID},
        {"read counting none", DEVIO_MODE_READ, massTransfer(0x03, 0), DEVIO_COMMAND_INVALID},
        {"read, opcode FF 01", DEVIO_MODE_READ, massTransfer(0x01, 1), DEVIO_COMMAND_INVALID},
    };
    bvemu::disk::FakeCommMassEx disk;
    int answered = 0;
    // Counts each frame the disk passes on and answers 90 00.
    disk.setResponder([&answered](const Bytes &) {
        ++answered;
        return Bytes{0x90, 0x00};
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, send(disk, c.mode, c.out));
    }
    // Refused transfers must stop before the responder, so only "write" and "two-sector frame"
    // count.
    EXPECT_EQ(2, answered);  // only the two good writes reached the disk
}

// The BV206 disk accepts every write at the transfer level; whether the responder was called is
// the only sign that the frame was taken.
TEST(FakeDiskBV206, SectorsThatHoldNoWholeFrameGetNoReply) {
    using bvemu::disk::taggedFrame;
    const Bytes apdu = {0x80, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x04};
    Bytes badTag = taggedFrame(apdu);
    // Spoils the frame's first byte, which the case list names "no tag".
    badTag[0] = 'b';
    const struct {
        const char *what;
        Bytes sectors;
        bool answered;
    } cases[] = {
        {"one frame", inSectors(taggedFrame(apdu), 1), true},
        {"a sector too many", inSectors(taggedFrame(apdu), 2), false},
        {"a length beyond the sectors", inSectors(taggedFrame(apdu, 700), 1), false},
        {"no tag", inSectors(badTag, 1), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh disk for each case keeps one case's count from reaching the next.
        bvemu::disk::FakeDiskBV206 disk;
        int answered = 0;
        disk.setResponder([&answered](const Bytes &) {
            ++answered;
            return Bytes{0x90, 0x00};
        });
        EXPECT_EQ(DEVIO_OK, send(disk, DEVIO_MODE_WRITE, c.sectors));
        EXPECT_EQ(c.answered ? 1 : 0, answered);
    }
}

// sendBefore queues a reply for 0x04 that goes out in front of the next reply, here the one for
// 0x05. Each frame echoes its command with the top bit set. The queued reply is used once, so the
// second 0x05 gets a single frame.
TEST(QuorinExDisk, RepliesForOtherCommandsGoAheadOfTheNextReply) {
    QuorinExDisk disk(config());
    disk.sendBefore(0x04, 0);
    const auto frames = disk.respondFrames(block(0x05, {}));
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(0x84, frames[0][3]);
    EXPECT_EQ(0x85, frames[1][3]);
    EXPECT_EQ(1u, disk.respondFrames(block(0x05, {})).size());
}

// The disk handles F1 to F4 in the forms it knows; an F1 with Le 0 and other instructions go on to
// the token.
TEST(MassStorageToken, TheDiskCommandsByTheirFormsTheRestToTheToken) {
    bvemu::token::SkfToken token;
    bvemu::disk::MassStorageTokenConfig c;
    c.size = 64;
    c.formatGuard = Bytes(16, 0xF4);
    c.clearGuard = Bytes(32, 0xED);
    c.loaderGuard = Bytes(4, 0xFE);
    bvemu::disk::MassStorageToken disk(token, c);

    // F1 with Le 4 returns the store size, 64, as four big-endian bytes.
    EXPECT_EQ((Bytes{0, 0, 0, 64, 0x90, 0x00}), disk.exchange({0x80, 0xF1, 0, 0, 0, 0, 4}));
    // Beyond the store; a length that disagrees with the data.
    EXPECT_EQ((Bytes{0x6B, 0x00}), disk.exchange({0x80, 0xF2, 0, 0, 0, 0, 8, 0, 0, 0, 60, 0, 0, 0, 5}));
    // Lc 9 holds a four-byte offset 0, a four-byte length 2 and only one data byte, so it gets
    // 6700.
    EXPECT_EQ((Bytes{0x67, 0x00}), disk.exchange({0x80, 0xF3, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 2, 0xAB}));
    // Offset 63 with length 1 is the last byte of the 64-byte store.
    EXPECT_EQ((Bytes{0x90, 0x00}), disk.exchange({0x80, 0xF3, 0, 0, 0, 0, 9, 0, 0, 0, 63, 0, 0, 0, 1, 0xAB}));
    EXPECT_EQ(0xAB, disk.store()[63]);
    // A format carries the 16-byte format guard as its data.
    Bytes format = {0x80, 0xF4, 0, 0, 0, 0, 16};
    format.insert(format.end(), 16, 0xF4);
    EXPECT_EQ((Bytes{0x90, 0x00}), disk.exchange(format));
    // The format zeroed the byte written above.
    EXPECT_EQ(0, disk.store()[63]);
    format.back() = 0;
    // With the guard's last byte changed the format is refused with 6A80, and the format count
    // stays at 1.
    EXPECT_EQ((Bytes{0x6A, 0x80}), disk.exchange(format));
    EXPECT_EQ(1u, disk.formats());
    // None of the commands so far reached the token.
    EXPECT_TRUE(token.transcript().empty());

    // The token's own fingerprint start (F1, Le 0) and device information.
    disk.exchange({0x80, 0xF1, 0, 0, 0, 0, 0});
    // The device information comes from the token: 236 bytes, and the transcript now holds both
    // commands, F1 first.
    const Bytes info = disk.exchange({0x80, 0x04, 0, 0, 0, 0, 0});
    EXPECT_EQ(236u, info.size());
    ASSERT_EQ(2u, token.transcript().size());
    EXPECT_EQ(0xF1, token.transcript()[0].ins);
}

}  // namespace
