// The emulated module over plain libusb: its answers, its channel, the faults
// a test asks for and the log of what it received.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"
#include "support/Wait.h"
#include "tests/emulator/RawModuleLink.h"

namespace {

using bvemu::FaultKind;
using bvemu::FingerModule;
using bvtest::RawModuleLink;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The command that answers the module's identity.
constexpr uint8_t kSystemInfo = 0xA1;

class FingerModuleTest : public ::testing::Test {
protected:
    // Every test gets a module with capacity 100, first index 1 and this firmware id, and a link
    // that has claimed its interface 0.
    void SetUp() override {
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        bvemu::ModuleConfig config;
        config.name = "alpha";
        config.vendorId = 0x2E4A;  // the emulator takes whatever ids the test gives
        config.productId = 0x0001;
        config.firmwareId = {0x05, 0x02, 0x01, 0x30};
        config.capacity = 100;
        config.firstIndex = 1;
        module = FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
        link = std::make_unique<RawModuleLink>(module->busNumber(), module->address(), 0);
        ASSERT_TRUE(link->opened());
    }

    // Sends a command and reads the reply frame.
    int ask(uint8_t command, Bytes *reply, const Bytes &data = {}, unsigned timeoutMs = RawModuleLink::kTimeoutMs) {
        // A failed send is returned without trying a read.
        const int w = link->send(command, data);
        if (w != 0) return w;
        return link->read(reply, timeoutMs);
    }

    std::unique_ptr<FingerModule> module;
    std::unique_ptr<RawModuleLink> link;
};

TEST_F(FingerModuleTest, SystemInfoAnswersIdentity) {
    Bytes frame;
    ASSERT_EQ(0, ask(kSystemInfo, &frame));
    uint8_t status = 0xEE;
    Bytes data;
    ASSERT_TRUE(RawModuleLink::parseReply(frame, &status, &data));
    EXPECT_EQ(bvemu::status::kOk, status);
    // 38 data bytes: firmware id (4), capacity, first index, "SN-" plus the configured name from
    // byte 6 on, with byte 37 zero.
    ASSERT_EQ(38u, data.size());
    EXPECT_EQ(Bytes({0x05, 0x02, 0x01, 0x30}), Bytes(data.begin(), data.begin() + 4));
    EXPECT_EQ(100, data[4]);
    EXPECT_EQ(1, data[5]);
    EXPECT_EQ("SN-alpha", std::string(data.begin() + 6, data.begin() + 14));
    EXPECT_EQ(0, data[37]);

    auto log = module->commandLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(kSystemInfo, log[0].command);
    EXPECT_EQ(0, log[0].status);
    EXPECT_FALSE(log[0].enciphered);
    // A log entry is never timed before the module was created.
    EXPECT_GE(log[0].at, module->createdAt());
}

TEST_F(FingerModuleTest, RequestsItCannotReadGetTheirStatus) {
    Bytes frame, data;
    uint8_t status = 0;
    ASSERT_EQ(0, ask(0x5A, &frame));  // no handler
    ASSERT_TRUE(RawModuleLink::parseReply(frame, &status, &data));
    EXPECT_EQ(bvemu::status::kBadCommand, status);

    // Changing the frame's last byte breaks the packet's CRC; the module still answers, with a CRC
    // status.
    Bytes broken = bvemu::wire::buildFrame(bvemu::wire::buildPacket({kSystemInfo}, false));
    broken.back() ^= 0x55;
    ASSERT_EQ(0, link->write(broken));
    ASSERT_EQ(0, link->read(&frame));
    ASSERT_TRUE(RawModuleLink::parseReply(frame, &status, &data));
    EXPECT_EQ(bvemu::status::kCrcError, status);

    const Bytes key(16, 1), iv(16, 2);
    // Enciphered with a key the module was never given, so it answers kStateInvalid.
    ASSERT_EQ(0, link->send(kSystemInfo, {}, &key, &iv));  // the module has no key
    ASSERT_EQ(0, link->read(&frame));
    ASSERT_TRUE(RawModuleLink::parseReply(frame, &status, &data));
    EXPECT_EQ(bvemu::status::kStateInvalid, status);

    // A frame with a wrong header gets no answer at all.
    ASSERT_EQ(0, link->write({'X', 'R', 'V', 'L', 0xC0, 0x00, 0x00}));
    // A short wait is enough, as no answer is expected.
    EXPECT_EQ(LIBUSB_ERROR_TIMEOUT, link->read(&frame, 150));
    ASSERT_EQ(0, ask(kSystemInfo, &frame));

    auto log = module->commandLog();
    // Even the unanswered frame is logged; its status is -1.
    ASSERT_EQ(5u, log.size());
    EXPECT_EQ(0x5A, log[0].command);
    EXPECT_EQ("crc", log[1].problem);
    EXPECT_EQ("no-key", log[2].problem);
    EXPECT_EQ("header", log[3].problem);
    EXPECT_EQ(-1, log[3].status);
    EXPECT_EQ(kSystemInfo, log[4].command);
}

TEST_F(FingerModuleTest, CommandsRefuseDataTheyDoNotTakeAndPacketsMustFillTheirFrame) {
    // A stored record and the LED state let the test check below that the refused delete-all and
    // LED commands changed nothing.
    module->withState([](bvemu::ModuleState &state) { state.records[3] = "thumb"; });
    // buildPacket output with one extra byte, written straight into a frame.
    Bytes trailing = bvemu::wire::buildPacket({kSystemInfo}, false);
    trailing.push_back(0x00);  // one byte more than the packet's length says
    const struct {
        const char *what;
        Bytes body;
        uint8_t status;
    } cases[] = {
        {"system info with a byte", bvemu::wire::buildPacket({kSystemInfo, 0x00}, false), bvemu::status::kBadCommand},
        {"status with a byte", bvemu::wire::buildPacket({0xF1, 0x01}, false), bvemu::status::kBadCommand},
        {"delete all with an index", bvemu::wire::buildPacket({0x0D, 0x00, 0x03}, false), bvemu::status::kBadCommand},
        {"index table with a byte", bvemu::wire::buildPacket({0x1F, 0x00}, false), bvemu::status::kBadCommand},
        {"image with a mode", bvemu::wire::buildPacket({0x43, 0x01}, false), bvemu::status::kBadCommand},
        {"LED with a byte", bvemu::wire::buildPacket({0xF3, 0x01}, false), bvemu::status::kBadCommand},
        {"packet with a byte after its CRC", trailing, bvemu::status::kBadCommand},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes frame, data;
        uint8_t status = 0xEE;
        ASSERT_EQ(0, link->write(bvemu::wire::buildFrame(c.body)));
        ASSERT_EQ(0, link->read(&frame));
        ASSERT_TRUE(RawModuleLink::parseReply(frame, &status, &data));
        EXPECT_EQ(c.status, status);
        // A refused command's reply carries no data.
        EXPECT_TRUE(data.empty());
    }
    module->withState([](const bvemu::ModuleState &state) {
        EXPECT_EQ(1u, state.records.size());
        EXPECT_FALSE(state.ledOn);
    });
    auto log = module->commandLog();
    ASSERT_EQ(7u, log.size());
    // The trailing byte is logged as a packet problem, not a CRC one.
    EXPECT_EQ("packet", log[6].problem);
}

// The boot loader takes raw bytes with no frame and answers two bytes: 00 00 to accept, 00 01 to
// refuse.
TEST(BootLoaderModule, RefusesCommandsWhoseFixedBytesDiffer) {
    ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
    std::string error;
    bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
    ASSERT_NE(nullptr, testbed) << error;
    bvemu::ModuleConfig config;
    config.name = "boot";
    config.vendorId = 0x2E4A;
    config.productId = 0x0002;
    config.mode = bvemu::ModuleMode::BootLoader;
    auto module = FingerModule::create(*testbed, config, &error);
    ASSERT_NE(nullptr, module) << error;
    RawModuleLink link(module->busNumber(), module->address(), 0);
    ASSERT_TRUE(link.opened());
    // Little-endian: base 0x80000000, size 0x1000.
    const Bytes erase = {0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes eraseTail = erase;
    eraseTail[11] = 0x01;
    const struct {
        const char *what;
        Bytes command;
        Bytes answer;
    } steps[] = {
        {"open", {0x10}, {0x00, 0x00}},
        {"erase with a byte in its zero tail", eraseTail, {0x00, 0x01}},
        {"erase", erase, {0x00, 0x00}},
        {"write with a byte in its zero field", {0x21, 0x00, 0x00, 0x00, 0x80, 0x01, 0x01, 0x00, 0x01, 0x00, 0xAB},
         {0x00, 0x01}},
        {"reset of another kind", {0x12, 0x02}, {0x00, 0x01}},
    };
    // Steps run in order, open first. Only the erase is accepted, so no firmware write or reset is
    // recorded.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(0, link.write(step.command));
        Bytes reply;
        ASSERT_EQ(0, link.read(&reply));
        EXPECT_EQ(step.answer, reply);
    }
    module->withState([](const bvemu::ModuleState &state) {
        EXPECT_TRUE(state.firmware.writes.empty());
        EXPECT_EQ(0u, state.firmware.resets);
    });
}

TEST_F(FingerModuleTest, KeyedChannelAnswersInKind) {
    const Bytes key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    const Bytes iv(16, 0x5C);
    // From here the module knows the key, so an enciphered request gets an enciphered reply.
    module->setChannelKey(key, iv);
    Bytes frame, data;
    uint8_t status = 0xEE;
    bool enciphered = false;
    ASSERT_EQ(0, link->send(kSystemInfo, {}, &key, &iv));
    ASSERT_EQ(0, link->read(&frame));
    ASSERT_TRUE(RawModuleLink::parseReply(frame, &status, &data, &key, &iv, &enciphered));
    EXPECT_TRUE(enciphered);
    EXPECT_EQ(0, status);
    EXPECT_EQ(38u, data.size());
    // The 7-byte frame header, 10 bytes of packet framing, and status plus 38 data bytes (39)
    // padded to three 16-byte blocks.
    EXPECT_EQ(7u + 10 + 48, frame.size());  // 39 bytes pad to three blocks

    // A plain request still gets a plain answer.
    ASSERT_EQ(0, ask(kSystemInfo, &frame));
    // No key is passed; parseReply fails on an enciphered reply without one, so success plus the
    // flag shows the answer was plain.
    ASSERT_TRUE(RawModuleLink::parseReply(frame, &status, &data, nullptr, nullptr, &enciphered));
    EXPECT_FALSE(enciphered);

    auto log = module->commandLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_TRUE(log[0].enciphered);
    EXPECT_EQ(kSystemInfo, log[0].command);
    // The log holds the deciphered request: command 0xA1, no data.
    EXPECT_TRUE(log[0].data.empty());
    EXPECT_FALSE(log[1].enciphered);
    // The state dump tells that a key is set, never the key.
    const std::string dump = module->dumpState();
    EXPECT_NE(std::string::npos, dump.find("\"keyed\":true"));
    // The key's bytes in hex must not appear in the dump.
    EXPECT_EQ(std::string::npos, dump.find("0123456789abcdef"));
}

// Each fault spec is parsed and injected, spoils exactly one reply and is then gone; the following
// reply matches an unfaulted one byte for byte.
TEST_F(FingerModuleTest, FaultsOnRequest) {
    Bytes good;
    ASSERT_EQ(0, ask(kSystemInfo, &good));
    const size_t size = good.size();

    const struct {
        const char *spec;
        int readResult;
        void (*check)(const Bytes &reply, size_t normalSize);
    } cases[] = {
        {"stall", LIBUSB_ERROR_PIPE, nullptr},
        {"no-reply", LIBUSB_ERROR_TIMEOUT, nullptr},
        {"corrupt-crc", 0,
         [](const Bytes &r, size_t) {
             uint8_t s;
             Bytes d;
             EXPECT_FALSE(RawModuleLink::parseReply(r, &s, &d));
             bool e;
             Bytes p;
             // The body after the 7-byte header parses, but with a CRC error.
             EXPECT_EQ(bvemu::wire::PacketError::Crc, bvemu::wire::parsePacket(Bytes(r.begin() + 7, r.end()), &e, &p));
         }},
        {"wrong-header", 0, [](const Bytes &r, size_t n) {
             // Header byte 4 is 0xC1 in place of 0xC0, and the size is unchanged.
             EXPECT_EQ(0xC1, r[4]);
             EXPECT_EQ(n, r.size());
         }},
        {"truncate:amount=5", 0, [](const Bytes &r, size_t n) { EXPECT_EQ(n - 5, r.size()); }},
        {"over-long:amount=20", 0, [](const Bytes &r, size_t n) {
             // Twenty bytes are added, the last one 0xA5.
             ASSERT_EQ(n + 20, r.size());
             EXPECT_EQ(0xA5, r.back());
         }},
    };
    for (const auto &c : cases) {
        bvemu::Fault fault;
        std::string error;
        ASSERT_TRUE(bvemu::Fault::parse(c.spec, &fault, &error)) << error;
        module->injectFault(fault);
        Bytes reply;
        // 200 ms is long enough to tell a silent reply from a slow one.
        EXPECT_EQ(c.readResult, ask(kSystemInfo, &reply, {}, 200)) << c.spec;
        if (c.check) c.check(reply, size);
        EXPECT_TRUE(module->faults().empty()) << c.spec;
        // The next command is answered normally.
        ASSERT_EQ(0, ask(kSystemInfo, &reply)) << c.spec;
        EXPECT_EQ(good, reply) << c.spec;
        const auto log = module->commandLog();
        ASSERT_GE(log.size(), 2u);
        // The faulted command's log entry carries a fault text that starts with the spec's first
        // five characters, such as "trunc" for "truncate:amount=5".
        EXPECT_EQ(0u, log[log.size() - 2].fault.find(std::string(c.spec).substr(0, 5))) << c.spec;
        EXPECT_TRUE(log.back().fault.empty());
    }
}

TEST_F(FingerModuleTest, SlowReplyAndFaultsLimitedToACommand) {
    // Fields as used here: kind, how many replies (0: until cleared), amount (a 200 ms delay) and
    // command (-1: any).
    module->injectFault({FaultKind::Slow, 1, 200, -1});
    Bytes reply;
    const auto start = Clock::now();
    ASSERT_EQ(0, ask(kSystemInfo, &reply));
    // 190 ms leaves room for clock rounding.
    EXPECT_GE(Clock::now() - start, milliseconds(190));

    // Two silent answers to 0x5B only; 0xA1 in between is answered.
    module->injectFault({FaultKind::NoReply, 2, 0, 0x5B});
    EXPECT_EQ(LIBUSB_ERROR_TIMEOUT, ask(0x5B, &reply, {}, 100));
    EXPECT_EQ(0, ask(kSystemInfo, &reply));
    EXPECT_EQ(LIBUSB_ERROR_TIMEOUT, ask(0x5B, &reply, {}, 100));
    // Both silent answers are spent, so the third 0x5B is answered.
    EXPECT_EQ(0, ask(0x5B, &reply));
    // A fault for good stays until cleared.
    module->injectFault({FaultKind::NoReply, 0, 0, -1});
    EXPECT_EQ(LIBUSB_ERROR_TIMEOUT, ask(kSystemInfo, &reply, {}, 100));
    EXPECT_EQ(LIBUSB_ERROR_TIMEOUT, ask(kSystemInfo, &reply, {}, 100));
    module->clearFaults();
    EXPECT_EQ(0, ask(kSystemInfo, &reply));
}

TEST_F(FingerModuleTest, AHeldReplyWaitsForItsGateAndLaterRepliesQueueBehindIt) {
    bvtest::Gate release;
    // The reply to 0xA1 is held until the gate opens.
    module->holdReply(kSystemInfo, release);
    ASSERT_EQ(0, link->send(kSystemInfo));
    ASSERT_EQ(0, link->send(0xF4));
    // reached() shows the module got to the hold before anything is read.
    ASSERT_TRUE(release.reached());
    // Held: a read ends at its own time-out, the later reply waits behind.
    Bytes reply;
    EXPECT_EQ(LIBUSB_ERROR_TIMEOUT, link->read(&reply, 100));
    // Both replies, the held one and 0xF4's behind it, are still waiting on the IN endpoint.
    EXPECT_EQ(2u, module->usb().undeliveredIn(FingerModule::kBulkIn));

    // A read that waits when the gate opens gets the held reply.
    std::atomic<int> result{1};
    Bytes held;
    // The reader waits up to the whole deadline, and the gate opens only once the module sees its
    // pending IN transfer. Opening earlier would test a reply already free before the read.
    std::thread reader([&] { result = link->read(&held, static_cast<unsigned>(bvtest::kWaitDeadline.count())); });
    const bool waiting = bvtest::waitUntil([&] { return module->usb().pendingInTransfers(FingerModule::kBulkIn) > 0; });
    release.open();
    reader.join();
    // Checked only after the join, so a failed ASSERT cannot leave the thread joinable.
    ASSERT_TRUE(waiting) << "the read never reached the module";
    ASSERT_EQ(0, result.load());
    uint8_t status = 0xEE;
    Bytes data;
    ASSERT_TRUE(RawModuleLink::parseReply(held, &status, &data));
    EXPECT_EQ(38u, data.size());  // 0xA1's, not 0xF4's bare status
    // The next reply is 0xF4's, with no data.
    ASSERT_EQ(0, link->read(&reply));
    ASSERT_TRUE(RawModuleLink::parseReply(reply, &status, &data));
    EXPECT_TRUE(data.empty());
    // The hold was for one reply only.
    ASSERT_EQ(0, ask(kSystemInfo, &reply));
}

// An unplug fault drops the module on its next command. A replug gives a new device name but keeps
// the queued finger and the channel key.
TEST_F(FingerModuleTest, UnplugFaultDropsTheModuleAndReplugKeepsItsState) {
    module->pushFinger({bvemu::FingerEventKind::GoodPress, "thumb"});
    module->setChannelKey(Bytes(16, 3), Bytes(16, 4));
    const std::string before = module->deviceName();
    module->injectFault({FaultKind::Unplug, 1, 0, -1});
    Bytes reply;
    EXPECT_EQ(LIBUSB_ERROR_NO_DEVICE, ask(kSystemInfo, &reply));
    ASSERT_TRUE(bvtest::eventually([&] { return !module->plugged(); }, "the module to leave the bus"));
    // The old handle belongs to a device that is gone; a new link is opened after the replug.
    link.reset();

    ASSERT_TRUE(module->replug());
    EXPECT_NE(before, module->deviceName());
    EXPECT_EQ(1u, module->fingersPending());
    EXPECT_NE(std::string::npos, module->dumpState().find("\"keyed\":true"));
    link = std::make_unique<RawModuleLink>(module->busNumber(), module->address(), 0);
    ASSERT_TRUE(link->opened());
    module->setChannelKey({}, {});
    EXPECT_EQ(0, ask(kSystemInfo, &reply));
}

TEST_F(FingerModuleTest, CommandLogKeepsOrderAndTime) {
    // The first command is answered before the second one is even on its way.
    Bytes reply;
    ASSERT_EQ(0, ask(kSystemInfo, &reply));
    // The second command starts 120 ms after the first was answered.
    std::thread later([this] {
        std::this_thread::sleep_for(milliseconds(120));
        Bytes reply;
        ask(0xF4, &reply);
    });
    // Waits for the first 0xF4; a second one never comes, so the wait for count 2 fails after 10
    // ms.
    EXPECT_TRUE(module->waitForCommand(0xF4, milliseconds(10000), 1));
    later.join();
    EXPECT_FALSE(module->waitForCommand(0xF4, milliseconds(10), 2));
    const auto log = module->commandLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(kSystemInfo, log[0].command);
    EXPECT_EQ(0xF4, log[1].command);
    // At least 100 ms apart, from the thread's 120 ms sleep.
    EXPECT_GE(log[1].at - log[0].at, milliseconds(100));
    const std::string json = module->commandLogJson();
    // The JSON gives commands in decimal: 161 is 0xA1 and 244 is 0xF4.
    EXPECT_NE(std::string::npos, json.find("\"command\":161"));
    EXPECT_NE(std::string::npos, json.find("\"command\":244"));
    module->clearCommandLog();
    EXPECT_TRUE(module->commandLog().empty());
}

TEST_F(FingerModuleTest, FamiliesAddTheirCommands) {
    // The added handler returns its data unchanged and turns the LED on when the first byte is
    // nonzero; the default reply status is 0.
    module->addCommand(0x55, [](bvemu::CommandContext &context, const Bytes &data) {
        bvemu::ModuleReply reply;
        context.state.ledOn = !data.empty() && data[0] != 0;
        reply.data = data;
        return reply;
    });
    Bytes frame, data;
    uint8_t status = 0xEE;
    ASSERT_EQ(0, ask(0x55, &frame, {1, 2, 3}));
    ASSERT_TRUE(RawModuleLink::parseReply(frame, &status, &data));
    EXPECT_EQ(0, status);
    EXPECT_EQ(Bytes({1, 2, 3}), data);
    EXPECT_TRUE(module->withState([](const bvemu::ModuleState &state) { return state.ledOn; }));
}

}  // namespace
