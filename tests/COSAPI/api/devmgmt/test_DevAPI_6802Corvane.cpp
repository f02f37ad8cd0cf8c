// Device management of the 6802Corvane device over its framed link against
// the emulated customer disk.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_6802Corvane.h"
#include "COSAPI/transport/RecvParser.h"
#include "tests/COSAPI/api/devmgmt/CorvaneRig.h"

namespace {

using corvanerig::Bytes;

// Takes the transport and the emulated disk from CorvaneRig; the api under test is built on that
// transport.
class CorvaneDevAPI : public corvanerig::CorvaneRig {
protected:
    DevAPI_6802Corvane api{&transport};
};

TEST_F(CorvaneDevAPI, NoDeviceInformation) {
    // The mask starts at 7 so that 0 shows it was written. Every flags value, 0 included, is
    // NOT_SUPPORTED, and neither the queries nor initdevice exchange anything with the disk.
    unsigned int mask = 7;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getSupportedDevInfo(nullptr));
    _COSAPI_DevInfo info{};
    for (unsigned int flags : {0u, 0x2u, 0x8u, 0x10u, 0x8000u})
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle(), nullptr, flags, &info)) << flags;
    EXPECT_EQ(COSAPI_OK, api.initdevice(handle(), nullptr, nullptr, 0));
    EXPECT_TRUE(disk.exchanges().empty());
}

TEST_F(CorvaneDevAPI, ClearCOSSendsTheEraseGuard) {
    ASSERT_EQ(COSAPI_OK, api.clearCOS(handle(), nullptr));
    const auto sent = disk.lastCommand();
    // clearCOS sends one frame of type 70 04. Its payload is 80 ED 00 00 with the extended length
    // 00 00 20, announcing 32 bytes, followed by the host's erase guard. The disk counts one
    // erase.
    EXPECT_EQ(0x70, sent.frameType[0]);
    EXPECT_EQ(0x04, sent.frameType[1]);
    EXPECT_EQ(disktest::concat({disktest::hex("80 ED 00 00 00 00 20"), corvanerig::hostEraseGuard()}), sent.payload);
    EXPECT_EQ(1u, disk.erases());

    // A device that knows another guard refuses; its status word is mapped.
    disk.serveDeviceCommands(Bytes(32, 0x01));
    // Once the disk holds a different guard, its 6A80 refusal comes back as the code
    // receiveData2COSRet maps it to, and the erase count stays at 1.
    EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(0x6A80), api.clearCOS(handle(), nullptr));
    EXPECT_EQ(1u, disk.erases());
}

TEST_F(CorvaneDevAPI, TheDeviceRefusesItsCommandsWithOtherParametersOrLengths) {
    // Sent raw, as the host never sends them: P1, P2 and the length of 80 ED and 80 EB are checked.
    disk.setKeyUsage(0x01, Bytes(8, 0x11));
    const Bytes guard = corvanerig::hostEraseGuard();
    const struct {
        const char *what;
        Bytes command;
        Bytes answer;
    } cases[] = {
        {"erase P1", disktest::concat({disktest::hex("80 ED 01 00 20"), guard}), {0x6A, 0x86}},
        {"erase P2", disktest::concat({disktest::hex("80 ED 00 01 00 00 20"), guard}), {0x6A, 0x86}},
        {"erase Lc over", disktest::concat({disktest::hex("80 ED 00 00 21"), guard}), {0x67, 0x00}},
        {"erase extended Lc under", disktest::concat({disktest::hex("80 ED 00 00 00 00 1F"), guard}), {0x67, 0x00}},
        {"erase without data", disktest::hex("80 ED 00 00"), {0x67, 0x00}},
        {"usage P1", disktest::hex("80 EB 02 00 01 01"), {0x6A, 0x86}},
        {"usage of two bytes", disktest::hex("80 EB 00 00 02 01 01"), {0x67, 0x00}},
        {"usage with Le", disktest::hex("80 EB 00 00 01 01 00"), {0x67, 0x00}},
    };
    // sendCommand returns OK for each raw command; the refusal is only in the reply bytes. The
    // erase cases use short Lc 0x21, extended Lc 0x1F or no data, and none of them erases.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char reply[64];
        size_t length = sizeof reply;
        ASSERT_EQ(COSAPI_OK, api.sendCommand(handle(), nullptr, c.command.data(), c.command.size(), reply, &length));
        EXPECT_EQ(c.answer, Bytes(reply, reply + length));
    }
    EXPECT_EQ(0u, disk.erases());
    // As the host sends them.
    unsigned char reply[64];
    size_t length = sizeof reply;
    // Extended length 00 00 01 with one data byte 01. The answer is the 8 bytes given to
    // setKeyUsage followed by 90 00.
    const Bytes usage = disktest::hex("80 EB 00 00 00 00 01 01");
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle(), nullptr, usage.data(), usage.size(), reply, &length));
    EXPECT_EQ(disktest::concat({Bytes(8, 0x11), {0x90, 0x00}}), Bytes(reply, reply + length));
    ASSERT_EQ(COSAPI_OK, api.clearCOS(handle(), nullptr));
    EXPECT_EQ(1u, disk.erases());
}

TEST_F(CorvaneDevAPI, RawCommandsComeBackAsTheFrameCarriesThem) {
    const Bytes answer = {1, 2, 3, 4, 5};
    disk.setAnswer(0, answer);
    const Bytes command = {0xAA, 0xBB};
    size_t length = 0;
    // A null reply buffer asks for the size only: 5 comes back, and the command payload reaches
    // the disk unchanged.
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle(), nullptr, command.data(), command.size(), nullptr, &length));
    EXPECT_EQ(5u, length);
    EXPECT_EQ(command, disk.lastCommand().payload);

    unsigned char reply[5] = {};
    length = 4;
    // A length of 4 for a 5-byte answer fails and leaves length at 4; with 5 the same command
    // fills the buffer.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api.sendCommand(handle(), nullptr, command.data(), command.size(), reply, &length));
    EXPECT_EQ(4u, length);
    length = 5;
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle(), nullptr, command.data(), command.size(), reply, &length));
    EXPECT_EQ(answer, Bytes(reply, reply + 5));

    // An empty stream goes out as one.
    length = sizeof reply;
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle(), nullptr, static_cast<const unsigned char *>(nullptr), size_t{0},
                                         reply, &length));
    EXPECT_TRUE(disk.lastCommand().payload.empty());
    EXPECT_TRUE(disk.lastCommand().checksumOk);

    // A null stream with length 3 gives ARGUMENTBAD and a null length pointer gives
    // BASEAPI_INVALID. The unchanged exchange count shows neither sends anything.
    const size_t before = disk.exchanges().size();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.sendCommand(handle(), nullptr, static_cast<const unsigned char *>(nullptr),
                                                  size_t{3}, reply, &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, api.sendCommand(handle(), nullptr, command.data(), command.size(), reply,
                                                      static_cast<size_t *>(nullptr)));
    EXPECT_EQ(before, disk.exchanges().size());
}

TEST_F(CorvaneDevAPI, CommandsOfOneSecondCarryDifferentIds) {
    // The ids come from the CSPRNG: eight commands in a row (well within one
    // second) sharing one id would be a time-seeded generator.
    std::set<unsigned> ids;
    const Bytes command = {0x01};
    unsigned char reply[8];
    for (int i = 0; i < 8; ++i) {
        size_t length = sizeof reply;
        ASSERT_EQ(COSAPI_OK, api.sendCommand(handle(), nullptr, command.data(), command.size(), reply, &length));
        ids.insert(disk.lastCommand().id);
    }
    // Only more than one distinct id is asked for, so a repeat among the eight still passes.
    EXPECT_GT(ids.size(), 1u);
}

TEST_F(CorvaneDevAPI, NoTransport) {
    // With a null transport every call returns BASEAPI_INVALID and nothing reaches the disk.
    DevAPI_6802Corvane orphan(nullptr);
    unsigned char b[2] = {};
    size_t n = sizeof b;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.initdevice(handle(), nullptr, nullptr, 0));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.clearCOS(handle(), nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.sendCommand(handle(), nullptr, b, sizeof b, b, &n));
    EXPECT_TRUE(disk.exchanges().empty());
}

}  // namespace
