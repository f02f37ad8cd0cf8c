// Device management through the facade against an emulated module that the
// USB transport reaches through libusb: connection start-up, the device
// information the driver reads, the LED and the keyed channel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/WbfWire.h"
#include "emulator/usb/UsbTestbed.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The COS type each test connects with; the device information later reports it back as byCOSType.
constexpr _COSAPI_COSTYPE kModule = 198;

// SetUp only fills the module configuration; each test plugs the emulated module itself. TearDown
// disconnects while the module still exists, then destroys the module. A test that disconnects on
// its own sets context to null, so TearDown does not disconnect a second time.
class EmulatedDevAPI : public ::testing::Test {
protected:
    void SetUp() override {
        // The emulated USB device is reachable only with the preload library active, so the test
        // stops here without it.
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        config.name = "devmgmt";
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8051;
        config.capacity = 77;
        config.firstIndex = 3;
        config.enrollPresses = 5;
        config.chipId = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC};
        config.sensorId = 0x0A0B;
        config.version = "EMU-FP 2.5.1";
        config.firmwareId = {0x04, 0x01, 0x00, 0x10};  // family 5: channel key, sensor id
    }
    void TearDown() override {
        if (context) {
            EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
        }
        context = nullptr;
        module.reset();
    }
    // Creates the emulated module from config on the shared testbed; either failure is reported
    // with the error text.
    void plug() {
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
    }
    // Names the device by the emulated module's device name; snprintf cuts the name to fit
    // devName.
    uint32_t connect() {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = kModule;
        snprintf(e.devName, sizeof(e.devName), "%s", module->deviceName().c_str());
        return COSAPI_Connect(&e, nullptr, &context);
    }
    // Clears the log after connecting, so a test sees only its own commands and not the start-up's
    // 0xA1 and 0xB1.
    void plugAndConnect() {
        plug();
        ASSERT_EQ(COSAPI_OK, connect());
        module->clearCommandLog();
    }
    std::vector<int> commands() const {
        std::vector<int> out;
        for (const auto &r : module->commandLog()) out.push_back(r.command);
        return out;
    }
    // Yields null if the facade's base API is not a BaseAPIEx_WBFKey; the tests dereference the
    // result directly.
    BaseAPIEx_WBFKey *transport() const {
        return dynamic_cast<BaseAPIEx_WBFKey *>(context->instance->m_baseAPI.get());
    }
    // Adds up the users of the outgoing and incoming named locks of this device; 0 means that none
    // of them is held any more.
    long mutexUsers() const {
        return usbwbf::mutexUsers("USBWBF_Lock_out_" + module->deviceName()) +
               usbwbf::mutexUsers("USBWBF_Lock_in_" + module->deviceName());
    }

    bvemu::ModuleConfig config;
    std::unique_ptr<bvemu::FingerModule> module;
    _COSAPIContext *context = nullptr;
};

TEST_F(EmulatedDevAPI, ConnectDrainsTheStaleReplyThenReadsInformationThenTakesTheIv) {
    plug();
    // A reply the module still had queued from an earlier connection.
    module->usb().queueIn(bvemu::FingerModule::kBulkIn,
                          bvemu::wire::buildFrame(bvemu::wire::buildPacket(Bytes(41, 0x00), false)));
    // A 41-byte all-zero reply is queued before the connection starts, yet the module must log
    // exactly 0xA1 and then 0xB1.
    ASSERT_EQ(COSAPI_OK, connect());
    EXPECT_EQ((std::vector<int>{0xA1, 0xB1}), commands());

    // Had the stale reply been taken for 0xA1's, every later reply would be one behind:
    // the IV would be 0xA1's answer instead of the one the module keys its channel with.
    const Bytes moduleIv = module->withState([](bvemu::ModuleState &s) { return s.channelIv; });
    ASSERT_EQ(16u, moduleIv.size());
    const CmdCryptParam &own = transport()->cryptParam();
    ASSERT_EQ(16u, own.m_ivLen);
    EXPECT_EQ(moduleIv, Bytes(own.iv(), own.iv() + 16));
    // The IV has been taken but no key has been set yet, so the channel stays plain.
    EXPECT_EQ(nullptr, transport()->activeCryptParam());

    // The features come from the firmware identification read at start-up: the channel-key and
    // sensor-id flags are set.
    const COSFeature_FPModule *feature = COSFeature_FPModule::of(transport()->feature());
    ASSERT_NE(nullptr, feature);
    EXPECT_EQ(1, feature->m_commKey);
    EXPECT_EQ(1, feature->m_sensorId);
}

TEST_F(EmulatedDevAPI, DeviceInformationTheDriverReads) {
    plugAndConnect();
    _COSAPI_DevInfo info;
    // Fills the struct with 0x5A; the zeros checked below show that the facade clears groups that
    // were not asked for.
    std::memset(&info, 0x5A, sizeof(info));
    // Flags 0x361800 lead to the commands 0xA1, 0xB7, 0xA7 and 0xFC, in that order.
    ASSERT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x361800, &info));
    EXPECT_EQ((std::vector<int>{0xA1, 0xB7, 0xA7, 0xFC}), commands());
    EXPECT_EQ(77u, info.ulCapacity);
    EXPECT_EQ(3u, info.ulFirstIndex);
    EXPECT_EQ(5u, info.ulEnrollCount);
    EXPECT_EQ(5u, info.ulEnrollCountEx);
    EXPECT_EQ(0x0A0Bu, info.ulProductID);
    Bytes chip = config.chipId;
    // The chip ID is 12 bytes padded with 0xFF to the 32-byte field.
    chip.resize(32, 0xFF);
    EXPECT_EQ(chip, Bytes(info.pbChipID, info.pbChipID + 32));
    // Groups not asked for stay as the facade left them: zero.
    EXPECT_EQ(0, info.pbSerialNumber[0]);
    EXPECT_EQ(0, info.byCOSType);
    EXPECT_STREQ("", info.szVersion);

    // Flags 0x801A ask for the version, the COS type, the firmware identification and the serial
    // number.
    ASSERT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x801A, &info));
    EXPECT_STREQ("EMU-FP 2.5.1", info.szVersion);
    EXPECT_EQ(kModule, info.byCOSType);
    EXPECT_EQ(Bytes({0x05, 0x01, 0x00, 0x10}), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    const Bytes serial = module->withState([](bvemu::ModuleState &s) { return s.serialNumber; });
    EXPECT_EQ(serial, Bytes(info.pbSerialNumber, info.pbSerialNumber + 32));
}

TEST_F(EmulatedDevAPI, DeviceInformationFromLongerAnswers) {
    // The module's answers hold at least their fields; a module with more behind them reads the same.
    plugAndConnect();
    // Replaces a command's handler with one that builds the usual answer and then appends extra
    // 0xEE bytes. The 0xA1 answer is the firmware ID, capacity, first index and a 32-byte serial;
    // the 0xA7 answer is 64 bytes with the sensor ID high byte first; any other command answers
    // the enroll presses.
    auto longer = [this](uint8_t command, size_t extra) {
        const bvemu::CommandHandler own = [command](bvemu::CommandContext &context, const std::vector<uint8_t> &) {
            bvemu::ModuleReply reply;
            if (command == 0xA1) {
                reply.data = {context.state.firmwareId.begin(), context.state.firmwareId.end()};
                reply.data.push_back(context.state.capacity);
                reply.data.push_back(context.state.firstIndex);
                Bytes serial = context.state.serialNumber;
                serial.resize(32, 0);
                reply.data.insert(reply.data.end(), serial.begin(), serial.end());
            } else if (command == 0xA7) {
                reply.data.assign(64, 0);
                reply.data[0] = static_cast<uint8_t>(context.state.sensorId >> 8);
                reply.data[1] = static_cast<uint8_t>(context.state.sensorId);
            } else {
                reply.data = {context.state.enrollPresses};
            }
            return reply;
        };
        // own is captured by value, so the handler that is kept still holds it after longer
        // returns.
        module->addCommand(command, [own, extra](bvemu::CommandContext &context, const std::vector<uint8_t> &data) {
            bvemu::ModuleReply reply = own(context, data);
            reply.data.insert(reply.data.end(), extra, 0xEE);
            return reply;
        });
    };
    longer(0xA1, 10);
    longer(0xA7, 16);
    longer(0xB7, 3);
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x361818, &info));
    EXPECT_EQ(77u, info.ulCapacity);
    EXPECT_EQ(3u, info.ulFirstIndex);
    EXPECT_EQ(5u, info.ulEnrollCount);
    EXPECT_EQ(0x0A0Bu, info.ulProductID);
    EXPECT_EQ(Bytes({0x05, 0x01, 0x00, 0x10}), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    const Bytes serial = module->withState([](bvemu::ModuleState &s) { return s.serialNumber; });
    EXPECT_EQ(serial, Bytes(info.pbSerialNumber, info.pbSerialNumber + 32));
}

TEST_F(EmulatedDevAPI, FlagsOutsideTheMaskAreRefusedBeforeAnythingIsSent) {
    plugAndConnect();
    _COSAPI_DevInfo info{};
    // Each flag word holds a bit outside the accepted mask; each is answered COSAPI_NOT_SUPPORTED,
    // and the empty log below shows that nothing reached the module.
    for (unsigned int flags : {0x361800u | 0x10000u, 0x80000u, 0x4u, 0x1000000u}) {
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, nullptr, flags, &info)) << std::hex << flags;
    }
    EXPECT_TRUE(module->commandLog().empty());
}

TEST_F(EmulatedDevAPI, LedOffAndOn) {
    plugAndConnect();
    module->withState([](bvemu::ModuleState &s) { s.ledOn = true; });
    // LED off sends 0xF4, and LED on sends 0xF3.
    ASSERT_EQ(COSAPI_OK, COSAPI_Control_LED(context, nullptr, 0, 0));
    EXPECT_EQ((std::vector<int>{0xF4}), commands());
    EXPECT_FALSE(module->withState([](bvemu::ModuleState &s) { return s.ledOn; }));
    ASSERT_EQ(COSAPI_OK, COSAPI_Control_LED(context, nullptr, 0, 1));
    EXPECT_TRUE(module->withState([](bvemu::ModuleState &s) { return s.ledOn; }));
    EXPECT_EQ((std::vector<int>{0xF4, 0xF3}), commands());
}

TEST_F(EmulatedDevAPI, KeyedChannelAfterTheChannelKey) {
    plugAndConnect();
    const Bytes key = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                       0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    // Setting the key sends a single 0xB5 in plain, which the module answers with status 0 and
    // uses to store the key.
    ASSERT_EQ(COSAPI_OK, COSAPI_SetCommCryptKey(context, nullptr, key.data(), key.size()));
    auto log = module->commandLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0xB5, log[0].command);
    EXPECT_FALSE(log[0].enciphered);
    EXPECT_EQ(0, log[0].status);
    EXPECT_EQ(key, module->withState([](bvemu::ModuleState &s) { return s.channelKey; }));

    // From now on packets carry cipher flag 1, and the module understands them.
    module->clearCommandLog();
    ASSERT_EQ(COSAPI_OK, COSAPI_Control_LED(context, nullptr, 0, 1));
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_VERSION, &info));
    EXPECT_STREQ("EMU-FP 2.5.1", info.szVersion);
    log = module->commandLog();
    ASSERT_EQ(2u, log.size());
    for (const auto &record : log) {
        EXPECT_TRUE(record.enciphered) << record.command;
        EXPECT_EQ(0, record.status) << record.command;
    }

    // An empty key: plain again.
    module->clearCommandLog();
    // A null key of length 0 turns the cipher off again, and the next packet goes plain.
    ASSERT_EQ(COSAPI_OK, COSAPI_SetCommCryptKey(context, nullptr, nullptr, 0));
    ASSERT_EQ(COSAPI_OK, COSAPI_Control_LED(context, nullptr, 0, 0));
    log = module->commandLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_FALSE(log[0].enciphered);
}

TEST_F(EmulatedDevAPI, AModuleThatLostTheChannelKeyIsHeardWithItsStatus) {
    plugAndConnect();
    const Bytes key(16, 0x3A);
    ASSERT_EQ(COSAPI_OK, COSAPI_SetCommCryptKey(context, nullptr, key.data(), key.size()));
    // The module starts afresh without a key: it cannot read the enciphered
    // request and answers its state-invalid status, in plain.
    module->setChannelKey({}, {});
    module->clearCommandLog();
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, COSAPI_Control_LED(context, nullptr, 0, 1));
    auto log = module->commandLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("no-key", log[0].problem);
    EXPECT_EQ(0xFA, log[0].status);
}

TEST_F(EmulatedDevAPI, AShortIvConnectsButTheChannelTakesNoKey) {
    const Bytes key(16, 0x5C);
    // Each length is below 16. The connection still succeeds, and m_ivLen records the short length
    // with SM4 as the algorithm.
    for (size_t length : {size_t(0), size_t(1), size_t(8), size_t(15)}) {
        SCOPED_TRACE(length);
        plug();
        module->addCommand(0xB1, [length](bvemu::CommandContext &, const std::vector<uint8_t> &) {
            bvemu::ModuleReply reply;
            reply.data.assign(length, 0x77);
            return reply;
        });
        ASSERT_EQ(COSAPI_OK, connect());
        const CmdCryptParam &own = transport()->cryptParam();
        EXPECT_EQ(length, own.m_ivLen);
        EXPECT_EQ(CMDCRYPT_ALG_SM4, own.m_algID);

        // The key is refused before anything is sent, and the channel stays plain.
        module->clearCommandLog();
        // With a short IV, the key is refused with COSAPI_NOT_SUPPORTED before any packet is sent.
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SetCommCryptKey(context, nullptr, key.data(), key.size()));
        EXPECT_TRUE(module->commandLog().empty());
        EXPECT_EQ(nullptr, transport()->activeCryptParam());
        ASSERT_EQ(COSAPI_OK, COSAPI_Control_LED(context, nullptr, 0, 1));
        auto log = module->commandLog();
        ASSERT_EQ(1u, log.size());
        EXPECT_FALSE(log[0].enciphered);

        // A new start-up that brings a whole IV lets the key through.
        module->addCommand(0xB1, [](bvemu::CommandContext &c, const std::vector<uint8_t> &) {
            bvemu::ModuleReply reply;
            reply.data.assign(16, 0x78);
            c.state.channelIv = reply.data;
            return reply;
        });
        const unsigned char name[] = "devmgmt";
        // Runs the start-up again on the open connection, so the transport takes the new 16-byte
        // IV.
        ASSERT_EQ(COSAPI_OK, context->instance->m_devAPI->initdevice(context->deviceHandle, nullptr, name,
                                                                     sizeof(name) - 1));
        module->clearCommandLog();
        EXPECT_EQ(COSAPI_OK, COSAPI_SetCommCryptKey(context, nullptr, key.data(), key.size()));
        ASSERT_EQ(COSAPI_OK, COSAPI_Control_LED(context, nullptr, 0, 0));
        log = module->commandLog();
        ASSERT_EQ(2u, log.size());
        EXPECT_EQ(0xB5, log[0].command);
        EXPECT_TRUE(log[1].enciphered);
        EXPECT_EQ(0, log[1].status);

        // Disconnects inside the loop and clears context, so TearDown does not disconnect again.
        // The check that both locks have no users ensures that the next plug starts clean.
        ASSERT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
        context = nullptr;
        EXPECT_EQ(0, mutexUsers());
        module.reset();
    }
}

TEST_F(EmulatedDevAPI, SelectiveSuspendSendsNothing) {
    plugAndConnect();
    // Setting selective suspend reaches the module with no command at all.
    EXPECT_EQ(COSAPI_OK, COSAPI_SetUSBSelectiveSuspend(context, nullptr, 60000));
    EXPECT_TRUE(module->commandLog().empty());
    // The connection still works.
    ASSERT_EQ(COSAPI_OK, COSAPI_Control_LED(context, nullptr, 0, 0));
    EXPECT_EQ((std::vector<int>{0xF4}), commands());
}

}  // namespace
