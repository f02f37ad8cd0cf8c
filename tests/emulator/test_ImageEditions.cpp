// The emulated module's image and secure-sensor editions over plain libusb:
// which commands each edition answers, the capture and sensor-parameter
// commands, and the signature command with its faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/ImageCommands.h"
#include "emulator/module/ModuleAuthKeys.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/emulator/RawModuleLink.h"

namespace {

using bvemu::ModuleEdition;
using bvtest::RawModuleLink;
using Bytes = std::vector<uint8_t>;

// One reply from the module: its status byte and data, or status -1 when no reply could be read.
struct Reply {
    int status = -1;  // -1: no readable reply
    Bytes data;
};

class ImageEditionsTest : public ::testing::Test {
protected:
    // Drops the link before the module so the device is never removed under an open link, then
    // creates a module of the given edition on the shared testbed and opens interface 0 on it.
    void open(ModuleEdition edition) {
        link.reset();
        module.reset();
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        bvemu::ModuleConfig config;
        config.name = "editions";
        config.vendorId = 0x2E4A;
        config.productId = 0x0002;
        config.edition = edition;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
        link = std::make_unique<RawModuleLink>(module->busNumber(), module->address(), 0);
        ASSERT_TRUE(link->opened());
    }
    // Same order as in open: the link goes before the module.
    void TearDown() override {
        link.reset();
        module.reset();
    }

    // One command round trip; status stays -1 if sending, reading or parsing fails, so a missing
    // reply is never taken for a status.
    Reply ask(uint8_t command, const Bytes &data = {}) {
        Reply reply;
        Bytes frame;
        uint8_t status = 0;
        if (link->send(command, data) == 0 && link->read(&frame) == 0 &&
            RawModuleLink::parseReply(frame, &status, &reply.data))
            reply.status = status;
        return reply;
    }

    std::unique_ptr<bvemu::FingerModule> module;
    std::unique_ptr<RawModuleLink> link;
};

TEST_F(ImageEditionsTest, EachEditionAnswersItsOwnCommandSet) {
    // 0xFC: the module does not know the command.
    struct Case {
        uint8_t command;
        Bytes data;
        bool matchOnChip, image, secureSensor;
    };
    // The 32-byte challenge that 0xB4 signs and the 16-byte block that 0x47 accepts, so known
    // commands are not refused just for their data size.
    const Bytes challenge(32, 0x5C);
    const Bytes config16(16, 0x01);
    const Case cases[] = {
        {0xA1, {}, true, true, true},          {0x40, {}, true, true, true},
        {0xF2, {}, true, true, true},          {0x43, {}, true, true, true},
        {0x45, {}, true, true, true},          {0xA9, {}, true, true, true},
        {0x22, {0x01}, false, true, false},    {0x46, {}, false, true, false},
        {0x47, config16, false, true, false},  {0xB2, {}, false, false, true},
        {0xB4, challenge, false, true, true},  {0x31, {0, 1, 0, 0, 0}, true, false, false},
        {0x1F, {}, true, false, false},        {0xF3, {}, true, false, false},
        {0xB7, {}, true, false, false},        {0xFC, {}, true, false, false},
    };
    // Each edition gets a fresh module through open.
    for (ModuleEdition edition : {ModuleEdition::MatchOnChip, ModuleEdition::Image, ModuleEdition::SecureSensor}) {
        open(edition);
        for (const Case &c : cases) {
            // Picks the column of the table that belongs to the edition under test.
            const bool known = edition == ModuleEdition::MatchOnChip ? c.matchOnChip
                               : edition == ModuleEdition::Image     ? c.image
                                                                     : c.secureSensor;
            const Reply reply = ask(c.command, c.data);
            // Every command, known or not, must get a readable reply.
            ASSERT_NE(-1, reply.status) << int(c.command);
            // A known command may still answer with an error status, just not kBadCommand.
            if (known)
                EXPECT_NE(bvemu::status::kBadCommand, reply.status) << int(edition) << " " << int(c.command);
            else
                EXPECT_EQ(bvemu::status::kBadCommand, reply.status) << int(edition) << " " << int(c.command);
        }
    }
}

TEST_F(ImageEditionsTest, CaptureAndSensorParameters) {
    open(ModuleEdition::Image);
    // Capture takes exactly one mode byte: mode 4 returns frameImage(4), frames 4 and 5 differ,
    // and no byte or two bytes give kError.
    Reply r = ask(0x22, {0x00});
    ASSERT_EQ(0, r.status);
    EXPECT_EQ(bvemu::fingerImage(0), r.data) << "mode 0 is the whole sensor image";
    r = ask(0x22, {0x04});
    ASSERT_EQ(0, r.status);
    EXPECT_EQ(bvemu::frameImage(4), r.data);
    EXPECT_NE(bvemu::frameImage(4), bvemu::frameImage(5));
    EXPECT_EQ(bvemu::fingerStatus::kError, ask(0x22).status);
    EXPECT_EQ(bvemu::fingerStatus::kError, ask(0x22, {0x01, 0x02}).status);

    // 0x46 reads the 16-byte sensor parameters; 0x47 writes exactly 16 bytes, which 0x46 then
    // returns unchanged.
    r = ask(0x46);
    ASSERT_EQ(0, r.status);
    ASSERT_EQ(16u, r.data.size());
    Bytes set = {0x11, 0x22, 0x33};
    set.resize(16, 0x00);
    ASSERT_EQ(0, ask(0x47, set).status);
    r = ask(0x46);
    ASSERT_EQ(0, r.status);
    EXPECT_EQ(set, r.data);
    // 15 or 17 bytes are refused, and the stored parameters stay as last set.
    EXPECT_EQ(bvemu::fingerStatus::kError, ask(0x47, Bytes(15, 0x44)).status);
    EXPECT_EQ(bvemu::fingerStatus::kError, ask(0x47, Bytes(17, 0x44)).status);
    EXPECT_EQ(set, ask(0x46).data) << "a refused 0x47 changes nothing";
}

TEST_F(ImageEditionsTest, SignatureAndItsFaults) {
    open(ModuleEdition::SecureSensor);
    const Bytes challenge(32, 0xA7);
    // The public half of the module's test signing key, checked with SM2 verification of the
    // challenge; a result of 0 means the signature verifies.
    const Bytes &key = bvemu::moduleAuthTestPublicKey();
    auto verifies = [&](const Bytes &sig) {
        return CommUtil_sm2_verify_signature_core(key.data(), key.size(), challenge.data(), challenge.size(),
                                                  sig.data(), sig.size()) == 0;
    };

    // An untouched module signs with a 64-byte signature that verifies.
    Reply r = ask(0xB4, challenge);
    ASSERT_EQ(0, r.status);
    ASSERT_EQ(64u, r.data.size());
    EXPECT_TRUE(verifies(r.data));

    // withState runs the lambda on the module's state; LongSignature makes the reply 65 bytes
    // while the status stays 0.
    module->withState([](bvemu::ModuleState &s) { s.image.signatureFault = bvemu::SignatureFault::LongSignature; });
    r = ask(0xB4, challenge);
    ASSERT_EQ(0, r.status);
    EXPECT_EQ(65u, r.data.size());

    // OtherKey keeps the 64-byte length but the signature no longer verifies against the test key.
    module->withState([](bvemu::ModuleState &s) { s.image.signatureFault = bvemu::SignatureFault::OtherKey; });
    r = ask(0xB4, challenge);
    ASSERT_EQ(0, r.status);
    ASSERT_EQ(64u, r.data.size());
    EXPECT_FALSE(verifies(r.data));

    // Challenges of 31 or 33 bytes are refused with 0xE2.
    EXPECT_EQ(0xE2, ask(0xB4, Bytes(31, 1)).status);
    EXPECT_EQ(0xE2, ask(0xB4, Bytes(33, 1)).status);
    // The three signing requests above each stored their 32 bytes of 0xA7, giving 96; the refused
    // challenges are not kept. withState returns the lambda's value.
    EXPECT_EQ(Bytes(challenge.size() * 3, 0xA7), module->withState([](bvemu::ModuleState &s) {
        return s.image.challenges;
    })) << "only the challenges signed are kept";

    // 0xB2 adds one to the formats counter.
    EXPECT_EQ(0, ask(0xB2).status);
    EXPECT_EQ(1u, module->withState([](bvemu::ModuleState &s) { return s.image.formats; }));
}

TEST_F(ImageEditionsTest, WithoutChannelKeyFeature) {
    open(ModuleEdition::SecureSensor);
    // With the channel-key feature, 0xB5 is known but these 10 zero bytes are refused with 0xE2;
    // once the feature is dropped, 0xB5 is an unknown command.
    EXPECT_EQ(0xE2, ask(0xB5, Bytes(10, 0)).status) << "a key the module cannot decipher";
    module->withState([](bvemu::ModuleState &s) { bvemu::dropChannelKeyFeature(s); });
    EXPECT_EQ(bvemu::status::kBadCommand, ask(0xB5, Bytes(10, 0)).status);
    const Reply info = ask(0xA1);
    ASSERT_EQ(0, info.status);
    ASSERT_FALSE(info.data.empty());
    // The system-information reply then starts with 0x08.
    EXPECT_EQ(0x08, info.data[0]) << "a firmware family without features";
}

// Each edition name is accepted, while "mos" and the empty value are refused with a non-empty
// error.
TEST(ModuleConfigEdition, ParsesTheEdition) {
    struct Case {
        const char *value;
        bool ok;
        // Checked only for the accepted cases.
        ModuleEdition edition;
    };
    const Case cases[] = {
        {"match-on-chip", true, ModuleEdition::MatchOnChip},
        {"image", true, ModuleEdition::Image},
        {"secure-sensor", true, ModuleEdition::SecureSensor},
        {"mos", false, ModuleEdition::MatchOnChip},
        {"", false, ModuleEdition::MatchOnChip},
    };
    for (const Case &c : cases) {
        bvemu::ModuleConfig config;
        std::string error;
        EXPECT_EQ(c.ok, bvemu::ModuleConfig::parse(std::string("vid=1,pid=2,edition=") + c.value, &config, &error))
            << c.value;
        if (c.ok) EXPECT_EQ(c.edition, config.edition) << c.value;
        else EXPECT_FALSE(error.empty());
    }
    bvemu::ModuleConfig config;
    // Without an edition the module is MatchOnChip; parse is given a null error pointer on this
    // accepted input.
    ASSERT_TRUE(bvemu::ModuleConfig::parse("vid=1,pid=2", &config, nullptr));
    EXPECT_EQ(ModuleEdition::MatchOnChip, config.edition);
}

}  // namespace
