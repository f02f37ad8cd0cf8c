// The emulated module's fingerprint commands over plain libusb: the enrolment
// and verification state machines the finger script drives, the index tables,
// the record table, deletion and images.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/module/FingerCommands.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/emulator/RawModuleLink.h"

namespace {

using bvemu::FingerEvent;
using bvemu::FingerEventKind;
using bvtest::RawModuleLink;
using Bytes = std::vector<uint8_t>;
namespace st = bvemu::fingerStatus;

// One parsed reply: the status byte and the data after it.
struct Reply {
    int status = -1;  // -1: no readable reply
    Bytes data;
};

class FingerCommandsTest : public ::testing::Test {
protected:
    // Every test starts with a module that has the record table on.
    void SetUp() override { open(true); }

    // Drops the link before the module, then builds a new module with capacity 16, two enrolment
    // presses and the record table on or off. A failed ASSERT returns only from open.
    void open(bool table) {
        link.reset();
        module.reset();
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        bvemu::ModuleConfig config;
        config.name = "fingers";
        config.vendorId = 0x2E4A;
        config.productId = 0x0002;
        config.capacity = 16;
        config.enrollPresses = 2;
        config.recordTable = table;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
        link = std::make_unique<RawModuleLink>(module->busNumber(), module->address(), 0);
        ASSERT_TRUE(link->opened());
    }

    // The status stays -1 if the send, the read or the parse fails.
    Reply ask(uint8_t command, const Bytes &data = {}) {
        Reply reply;
        Bytes frame;
        uint8_t status = 0;
        if (link->send(command, data) == 0 && link->read(&frame) == 0 &&
            RawModuleLink::parseReply(frame, &status, &reply.data))
            reply.status = status;
        return reply;
    }
    // Command 0xF1 asks the state of the running operation; 0xFA is its answer when none runs.
    int poll() { return ask(0xF1).status; }
    void push(FingerEventKind kind, const std::string &finger = "") { module->pushFinger(FingerEvent{kind, finger}); }
    // Stores a record straight into the module's state, without an enrolment.
    void enrolled(uint32_t index, const std::string &finger) {
        module->withState([&](bvemu::ModuleState &s) { s.records[index] = finger; });
    }

    std::unique_ptr<bvemu::FingerModule> module;
    std::unique_ptr<RawModuleLink> link;
};

TEST_F(FingerCommandsTest, EnrolmentTakesTheScriptOneEventPerPoll) {
    EXPECT_EQ(0xFA, poll()) << "no operation running";
    // Index 3 as two big-endian bytes, then 3 presses in byte 2; the record checked below is at
    // index 3.
    ASSERT_EQ(0, ask(0x31, {0x00, 0x03, 0x03, 0x00, 0x04}).status);
    EXPECT_EQ(st::kWaiting, poll());
    const struct {
        FingerEventKind kind;
        const char *finger;
        int status;
    } script[] = {
        {FingerEventKind::BadImage, "", st::kBadImage},      {FingerEventKind::GoodPress, "thumb", st::kGoodFinger},
        {FingerEventKind::Lifted, "", st::kLiftFinger},      {FingerEventKind::Redundant, "", st::kRedundant},
        {FingerEventKind::Partial, "", st::kPartial},        {FingerEventKind::NoFinger, "", st::kNoFinger},
        {FingerEventKind::GoodPress, "thumb", st::kGoodFinger}, {FingerEventKind::GoodPress, "thumb", 0x00},
    };
    // All events are queued first; each poll then takes exactly one.
    for (const auto &step : script) push(step.kind, step.finger);
    // Only good presses count: the third one completes the three asked for and its poll gets 0.
    for (const auto &step : script) EXPECT_EQ(step.status, poll()) << FingerEvent{step.kind, step.finger}.text();
    // The finished enrolment no longer runs.
    EXPECT_EQ(0xFA, poll());
    EXPECT_EQ("thumb", module->withState([](const bvemu::ModuleState &s) { return s.records.at(3); }));

    // Presses 0: the module's own count; a time-out ends the enrolment unstored.
    ASSERT_EQ(0, ask(0x31, {0x00, 0x04, 0x00, 0x00, 0x00}).status);
    // One good press, then a time-out before the count is reached, so nothing is stored at index
    // 4.
    push(FingerEventKind::GoodPress, "ring");
    push(FingerEventKind::Timeout);
    EXPECT_EQ(st::kGoodFinger, poll());
    EXPECT_EQ(st::kTimeout, poll());
    EXPECT_EQ(0xFA, poll());
    EXPECT_EQ(0u, module->withState([](const bvemu::ModuleState &s) { return s.records.count(4); }));

    // Index 0x0010 is 16, one past the last index of a module with capacity 16.
    EXPECT_EQ(st::kError, ask(0x31, {0x00, 0x10, 0x01, 0x00, 0x00}).status) << "index beyond the capacity";
    EXPECT_EQ(st::kError, ask(0x31, {0x00, 0x01}).status) << "short data";
}

// Records: 2 "index", 5 and 9 "thumb". A verification succeeds only on a candidate holding the
// pressed label. Its reply is the index as two big-endian bytes followed by 00 64.
TEST_F(FingerCommandsTest, VerificationMatchesTheSameLabelAmongItsCandidates) {
    enrolled(2, "index");
    enrolled(5, "thumb");
    enrolled(9, "thumb");
    struct Case {
        uint8_t command;
        Bytes data;
        const char *finger;
        int status;
        Bytes reply;
    } cases[] = {
        {0x33, {9, 5}, "thumb", 0, {0x00, 0x09, 0x00, 0x64}},
        {0x33, {2}, "thumb", st::kError, {}},
        {0x33, {}, "thumb", 0, {0x00, 0x05, 0x00, 0x64}},
        {0x32, {0x00, 0x06, 0x00, 0x04}, "thumb", 0, {0x00, 0x09, 0x00, 0x64}},
        {0x32, {0x00, 0x00, 0x00, 0x05}, "thumb", st::kError, {}},
        {0x33, {2, 5, 9}, "little", st::kError, {}},
    };
    for (const auto &c : cases) {
        // The command only starts the operation; the bad image is reported on one poll, the result
        // on the next, and after it none runs.
        ASSERT_EQ(0, ask(c.command, c.data).status);
        push(FingerEventKind::BadImage);
        push(FingerEventKind::GoodPress, c.finger);
        EXPECT_EQ(st::kBadImage, poll());
        const Reply result = ask(0xF1);
        EXPECT_EQ(c.status, result.status) << int(c.command) << " " << c.finger;
        EXPECT_EQ(c.reply, result.data);
        EXPECT_EQ(0xFA, poll());
    }
}

// An abort is reported once, on the next poll; an abort with nothing running still gets 0.
TEST_F(FingerCommandsTest, AbortEndsTheOperationAndTheNextPollSaysSo) {
    ASSERT_EQ(0, ask(0x33, {}).status);
    EXPECT_EQ(st::kWaiting, poll());
    EXPECT_EQ(0, ask(0xF2).status);
    EXPECT_EQ(st::kCancelled, poll());
    EXPECT_EQ(0xFA, poll());
    EXPECT_EQ(0, ask(0xF2).status) << "abort with nothing running";
    EXPECT_EQ(0xFA, poll());
}

// Bit i % 8 of byte i / 8 is set for each index, and a capacity of 16 gives two bytes. Records 0,
// 2 and 15 make 05 80; BIOS records 1 and 8 make 02 01. Index 20 sets bit 4 of a third byte,
// giving 0x10.
TEST_F(FingerCommandsTest, IndexTablesAreBitmapsOfTheCapacity) {
    for (uint32_t index : {0u, 2u, 15u}) enrolled(index, "f");
    module->withState([](bvemu::ModuleState &s) { s.biosRecords = {1, 8}; });
    EXPECT_EQ(Bytes({0x05, 0x80}), ask(0x1F).data);
    EXPECT_EQ(Bytes({0x02, 0x01}), ask(0x1E).data);
    enrolled(20, "f");
    EXPECT_EQ(Bytes({0x05, 0x80, 0x10}), ask(0x1F).data) << "an index past the capacity widens the map";

    // Deletion acts on both tables: index 2 leaves the record map (05 becomes 01) and index 1
    // leaves the BIOS map (02 becomes 00).
    EXPECT_EQ(0, ask(0x0C, {0x00, 0x01, 0x00, 0x02}).status);  // indexes 1 and 2
    EXPECT_EQ(Bytes({0x01, 0x80, 0x10}), ask(0x1F).data);
    EXPECT_EQ(Bytes({0x00, 0x01}), ask(0x1E).data);
    EXPECT_EQ(0, ask(0x0D).status);
    // After delete-all the record map is back to its two-byte width.
    EXPECT_EQ(Bytes({0x00, 0x00}), ask(0x1F).data);
    EXPECT_EQ(Bytes({0x00, 0x00}), ask(0x1E).data);
}

// Write 0xA5 takes a big-endian offset 0x00C0 (192) and length 0x0040 (64), then the bytes.
// Reading 128 bytes from offset 128 gives 64 untouched zero bytes, then the written record.
TEST_F(FingerCommandsTest, RecordTableReadsAndWritesRanges) {
    Bytes record(64, 0);
    record[1] = 0x03;
    record[3] = 0x20;
    Bytes write = {0x00, 0xC0, 0x00, 0x40};
    write.insert(write.end(), record.begin(), record.end());
    ASSERT_EQ(0, ask(0xA5, write).status);
    const Reply read = ask(0xA6, {0x00, 0x80, 0x00, 0x80});
    ASSERT_EQ(0, read.status);
    ASSERT_EQ(128u, read.data.size());
    EXPECT_EQ(Bytes(64, 0), Bytes(read.data.begin(), read.data.begin() + 64));
    EXPECT_EQ(record, Bytes(read.data.begin() + 64, read.data.end()));

    // Deletion leaves the table alone.
    enrolled(3, "f");
    // Delete-all clears the records but not the record table.
    ASSERT_EQ(0, ask(0x0D).status);
    EXPECT_EQ(record, ask(0xA6, {0x00, 0xC0, 0x00, 0x40}).data);

    // Offset 0x03C0 (960) plus 128 bytes runs past 1024.
    EXPECT_EQ(st::kError, ask(0xA6, {0x03, 0xC0, 0x00, 0x80}).status) << "beyond 16 x 64 bytes";
    EXPECT_EQ(st::kError, ask(0xA5, {0x00, 0x00, 0x00, 0x40, 0x01}).status) << "fewer bytes than stated";

    // A module without the record table refuses both table commands as unknown.
    open(false);
    EXPECT_EQ(bvemu::status::kBadCommand, ask(0xA6, {0x00, 0x00, 0x00, 0x40}).status);
    EXPECT_EQ(bvemu::status::kBadCommand, ask(0xA5, write).status);
}

TEST_F(FingerCommandsTest, ImagesOfTheThreeModes) {
    for (uint8_t mode = 0; mode < 3; ++mode) {
        // Commands 0x43, 0x44 and 0x45 give the images of modes 0, 1 and 2.
        const Reply image = ask(static_cast<uint8_t>(0x43 + mode));
        EXPECT_EQ(0, image.status);
        EXPECT_EQ(bvemu::fingerImage(mode), image.data);
        EXPECT_FALSE(image.data.empty());
    }
    EXPECT_TRUE(bvemu::fingerImage(3).empty());
    EXPECT_EQ(0, ask(0x40).status) << "calibration";
}

}  // namespace
