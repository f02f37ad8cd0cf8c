// The channel key of every module family through the facade, on the emulated
// modules: the USB match-on-chip, image, G3 and secure-sensor classes, the
// serial match-on-chip, match-on-host, MOH80 and MOHG3 classes, the HID class
// and the Tarsk class follow one rule. A key the module cannot take (no
// channel-key feature, an IV shorter than one 16-byte block, a key longer
// than the channel record) is refused before anything is sent and leaves the
// channel as it was; a key the module takes keys host and module alike, with
// an IV of any length from 16 bytes (both use its first block). The Tarsk
// module is sent the key whatever its features say: its answer decides.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/hid/HidModule.h"
#include "emulator/misc/TarskFingerModule.h"
#include "emulator/misc/TarskMassStorage.h"
#include "emulator/module/DeviceCommands.h"
#include "emulator/module/FingerModule.h"
#include "emulator/serial/SerialModule.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/COSAPI/api/fingerprint/hid/HidModuleFixture.h"
#include "tests/COSAPI/facade/ConnectAs.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"
#include "tests/COSAPI/transport/tarsk/TarskFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A firmware family without features: the module takes no channel key.
constexpr std::array<uint8_t, 4> kFeatureless = {0x05, 0x01, 0x00, 0x10};
constexpr _COSAPI_COSTYPE kUsbDevice = 198;  // a COS type a registered USB module carries

// The module's 0xB1 hands out an IV of this length and keys its channel with it.
bvemu::CommandHandler ivOfLength(size_t length) {
    return [length](bvemu::CommandContext &context, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.data.assign(length, 0x6B);
        context.state.channelIv = reply.data;
        return reply;
    };
}

// One emulated module of a family, connected through the facade under a COS type.
class Bench {
public:
    virtual ~Bench() = default;
    // Makes the module (its 0xB1 replaced when ivLength is not 16) and connects it.
    virtual uint32_t connect(_COSAPI_COSTYPE cos, const bvemu::ModuleConfig &config, size_t ivLength) = 0;
    // Commands the module received so far.
    virtual size_t received() const = 0;
    // The channel key the module holds.
    virtual Bytes moduleKey() = 0;
    // The device around the module takes the channel key the module took.
    virtual void followKey() {}
    virtual _cosDeviceContext *control() { return nullptr; }

    _COSAPIContext *context() const { return m_context; }
    TransportChannel *channel() const { return dynamic_cast<ModuleExchange *>(m_context->instance->m_baseAPI.get()); }

protected:
    uint32_t open(const char *name, _COSAPI_COSTYPE cos) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        std::snprintf(e.devName, sizeof e.devName, "%s", name);
        return COSAPI_Connect(&e, control(), &m_context);
    }
    // The facade's disconnect, once.
    void close() {
        if (m_context) COSAPI_DisConnect(m_context, control());
        m_context = nullptr;
    }

    _COSAPIContext *m_context = nullptr;
};

class UsbBench : public Bench {
public:
    ~UsbBench() override {
        close();
    }
    uint32_t connect(_COSAPI_COSTYPE cos, const bvemu::ModuleConfig &base, size_t ivLength) override {
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        EXPECT_NE(nullptr, testbed) << error;
        if (!testbed) return COSAPI_DEVTYPE_INVALID;
        bvemu::ModuleConfig config = base;
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8053;
        config.edition = m_edition;
        m_module = bvemu::FingerModule::create(*testbed, config, &error);
        EXPECT_NE(nullptr, m_module) << error;
        if (!m_module) return COSAPI_DEVTYPE_INVALID;
        if (ivLength != 16) m_module->addCommand(0xB1, ivOfLength(ivLength));
        const std::string name = m_module->deviceName();
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        std::snprintf(e.devName, sizeof e.devName, "%s", name.c_str());
        if (cos == kUsbDevice || cos == 197) return COSAPI_Connect(&e, nullptr, &m_context);
        // No registered device carries this COS type: open the module as a
        // USB module and build the type's instance on it.
        return facadetest::connectAs(kUsbDevice, cos, e, &m_context);
    }
    size_t received() const override { return m_module->commandLog().size(); }
    Bytes moduleKey() override {
        return m_module->withState([](bvemu::ModuleState &s) { return s.channelKey; });
    }

    bvemu::ModuleEdition m_edition = bvemu::ModuleEdition::MatchOnChip;

private:
    std::unique_ptr<bvemu::FingerModule> m_module;
};

class SecureSensorBench : public UsbBench {
public:
    SecureSensorBench() { m_edition = bvemu::ModuleEdition::SecureSensor; }
};

class SerialBench : public Bench {
public:
    SerialBench() {
        EXPECT_EQ(DEVIO_OK, bvemu::registerSerialDeviceType());
        bvemu::attachSerialLine(kName, &m_line);
    }
    ~SerialBench() override {
        close();
        m_line.setPeer(nullptr);
        bvemu::detachSerialLine(kName);
    }
    uint32_t connect(_COSAPI_COSTYPE cos, const bvemu::ModuleConfig &config, size_t ivLength) override {
        m_module = std::make_unique<bvemu::SerialModule>(config);
        if (ivLength != 16) m_module->addCommand(0xB1, ivOfLength(ivLength));
        m_line.setPeer(&m_module->peer());
        return open(kName, cos);
    }
    size_t received() const override { return m_module->peer().requests().size(); }
    Bytes moduleKey() override {
        return m_module->withState([](bvemu::ModuleState &s) { return s.channelKey; });
    }
    _cosDeviceContext *control() override { return &m_control; }

private:
    static constexpr const char *kName = "ttyKEY0";
    bvemu::FakeClock m_clock;
    serialtest::ScopedFakeClock m_clockHook{m_clock};
    bvemu::SerialLine m_line{m_clock};
    std::unique_ptr<bvemu::SerialModule> m_module;
    _cosDeviceContext m_control = serialtest::serialContext();
};

class HidBench : public Bench {
public:
    ~HidBench() override {
        close();
        bvemu::detachHidDevice(kName);
        cosapi::transport::resetSettings();
    }
    uint32_t connect(_COSAPI_COSTYPE cos, const bvemu::ModuleConfig &config, size_t ivLength) override {
        bvemu::ModuleConfig hid = hidmodule::hidConfig();
        hid.firmwareId = config.firmwareId;
        m_module = std::make_unique<bvemu::HidModule>(hid);
        if (ivLength != 16) m_module->addCommand(0xB1, ivOfLength(ivLength));
        m_device.setHandler(m_module->handler());
        EXPECT_EQ(DEVIO_OK, bvemu::registerHidDeviceType(hidtest::kHidModuleType));
        bvemu::attachHidDevice(kName, &m_device);
        return open(kName, cos);
    }
    size_t received() const override { return m_module->payloads().size(); }
    Bytes moduleKey() override {
        return m_module->withState([](bvemu::ModuleState &s) { return s.channelKey; });
    }
    _cosDeviceContext *control() override { return &m_control; }

private:
    static constexpr const char *kName = "hid-key-rule";
    bvemu::FakeClock m_clock;
    serialtest::ScopedFakeClock m_clockHook{m_clock};
    bvemu::FakeHidDevice m_device{m_clock};
    std::unique_ptr<bvemu::HidModule> m_module;
    _cosDeviceContext m_control = hidtest::timedContext(500);
};

class TarskBench : public Bench {
public:
    ~TarskBench() override {
        close();
        bvemu::detachTarsk(kName);
    }
    uint32_t connect(_COSAPI_COSTYPE cos, const bvemu::ModuleConfig &config, size_t ivLength) override {
        m_module = std::make_unique<bvemu::TarskFingerModule>(config);
        if (ivLength != 16) m_module->addCommand(0xB1, ivOfLength(ivLength));
        if (refuseKey) {
            m_module->addCommand(0xB5, [](bvemu::CommandContext &, const std::vector<uint8_t> &) {
                bvemu::ModuleReply reply;
                reply.status = bvemu::kDeviceCommandError;
                return reply;
            });
        }
        m_storage = std::make_unique<bvemu::TarskMassStorage>(m_module->handler());
        EXPECT_EQ(DEVIO_OK, bvemu::registerTarskDeviceType());
        bvemu::attachTarsk(kName, m_storage.get());
        return open(kName, cos);
    }
    size_t received() const override { return m_module->payloads().size(); }
    Bytes moduleKey() override {
        return m_module->withState([](bvemu::ModuleState &s) { return s.channelKey; });
    }
    _cosDeviceContext *control() override { return &m_control; }
    // The mass-storage side enciphers for the module.
    void followKey() override {
        Bytes key, iv;
        m_module->withState([&](bvemu::ModuleState &s) {
            key = s.channelKey;
            iv = s.channelIv;
        });
        m_storage->setKey(key, iv);
    }

    bool refuseKey = false;  // the module answers 0xB5 with an error status

private:
    static constexpr const char *kName = "tarsk-key-rule";
    std::unique_ptr<bvemu::TarskFingerModule> m_module;
    std::unique_ptr<bvemu::TarskMassStorage> m_storage;
    _cosDeviceContext m_control = tarsktest::contextWithMode(0);
};

struct Family {
    const char *what;
    _COSAPI_COSTYPE cos;
    std::function<std::unique_ptr<Bench>()> bench;
    bool keysAtStartUp;  // the start-up itself sets a channel key
    bool keyedByFeature;  // the module's features decide whether a key is sent
};

template <class B>
std::function<std::unique_ptr<Bench>()> make() {
    return [] { return std::unique_ptr<Bench>(new B); };
}

const Family kFamilies[] = {
    {"USB match-on-chip", 198, make<UsbBench>(), false, true},
    {"USB MOH96", 197, make<UsbBench>(), false, true},
    {"USB G3", 146, make<UsbBench>(), false, true},
    {"USB secure sensor", 63, make<SecureSensorBench>(), true, true},
    {"serial match-on-chip", 20, make<SerialBench>(), false, true},
    {"serial match-on-host", 52, make<SerialBench>(), false, true},
    {"serial MOH80", 144, make<SerialBench>(), false, true},
    {"serial MOHG3", 157, make<SerialBench>(), false, true},
    {"HID match-on-chip", 24, make<HidBench>(), false, true},
    {"Tarsk", 33, make<TarskBench>(), false, false},
};

class ChannelKeyRule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
    }
    static bvemu::ModuleConfig config(bool channelKeyFeature) {
        bvemu::ModuleConfig c;
        c.name = "keyrule";
        if (!channelKeyFeature) c.firmwareId = kFeatureless;
        return c;
    }
};

TEST_F(ChannelKeyRule, AKeyTheModuleCannotTakeIsRefusedBeforeAnythingIsSent) {
    const Bytes key(16, 0x3C), tooLong(129, 0x3C);
    const struct Case {
        const char *what;
        bool channelKeyFeature;
        size_t ivLength;
        const Bytes &key;
        uint32_t result;
    } cases[] = {
        {"no channel-key feature", false, 16, key, COSAPI_NOT_SUPPORTED},
        {"an IV of 8 bytes", true, 8, key, COSAPI_NOT_SUPPORTED},
        {"an IV of 15 bytes", true, 15, key, COSAPI_NOT_SUPPORTED},
        {"an empty IV", true, 0, key, COSAPI_NOT_SUPPORTED},
        {"a key longer than the channel record", true, 16, tooLong, COSAPI_ARGUMENTBAD},
    };
    for (const Family &family : kFamilies) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(family.what) + ", " + c.what);
            if (!c.channelKeyFeature && !family.keyedByFeature) continue;  // sent all the same (below)
            std::unique_ptr<Bench> bench = family.bench();
            const uint32_t connected = bench->connect(family.cos, config(c.channelKeyFeature), c.ivLength);
            if (family.keysAtStartUp && c.channelKeyFeature && c.ivLength < 16) {
                // The start-up's own session key is refused the same way.
                EXPECT_EQ(COSAPI_NOT_SUPPORTED, connected);
                continue;
            }
            ASSERT_EQ(COSAPI_OK, connected);
            const size_t before = bench->received();
            const CmdCryptParam *active = bench->channel()->activeCryptParam();
            const Bytes held = bench->moduleKey();

            EXPECT_EQ(c.result, COSAPI_SetCommCryptKey(bench->context(), bench->control(), c.key.data(), c.key.size()));
            EXPECT_EQ(before, bench->received()) << "nothing is sent";
            EXPECT_EQ(active, bench->channel()->activeCryptParam()) << "the channel stays as it was";
            EXPECT_EQ(held, bench->moduleKey());
        }
    }
}

TEST_F(ChannelKeyRule, AKeyTheModuleTakesKeysHostAndModuleAndAnEmptyKeyMakesThemPlain) {
    const Bytes key = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                       0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    for (const Family &family : kFamilies) {
        // A module's IV may be longer than one block (the record keeps 128 bytes).
        for (const size_t ivLength : {size_t{16}, size_t{17}, size_t{128}}) {
            SCOPED_TRACE(std::string(family.what) + ", an IV of " + std::to_string(ivLength) + " bytes");
            std::unique_ptr<Bench> bench = family.bench();
            ASSERT_EQ(COSAPI_OK, bench->connect(family.cos, config(true), ivLength));
            TransportChannel *channel = bench->channel();
            EXPECT_EQ(family.keysAtStartUp, channel->activeCryptParam() != nullptr);
            EXPECT_EQ(ivLength, channel->cryptParam().m_ivLen);

            const size_t before = bench->received();
            ASSERT_EQ(COSAPI_OK, COSAPI_SetCommCryptKey(bench->context(), bench->control(), key.data(), key.size()));
            EXPECT_EQ(before + 1, bench->received()) << "one 0xB5";
            EXPECT_EQ(key, bench->moduleKey());
            ASSERT_EQ(&channel->cryptParam(), channel->activeCryptParam());
            EXPECT_EQ(key, Bytes(channel->cryptParam().key(), channel->cryptParam().key() + key.size()));
            // Host and module encipher alike: a command on the keyed channel is understood.
            bench->followKey();
            _COSAPI_DevInfo info{};
            EXPECT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(bench->context(), bench->control(), 0x8, &info));

            ASSERT_EQ(COSAPI_OK, COSAPI_SetCommCryptKey(bench->context(), bench->control(), nullptr, 0));
            EXPECT_EQ(nullptr, channel->activeCryptParam());
        }
    }
}

// The Tarsk module is sent the key whatever its features say; the module's
// answer decides, and a refusal leaves the channel as it was.
TEST_F(ChannelKeyRule, TheTarskModulesOwnAnswerDecides) {
    const Bytes key(16, 0x5A);
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "the module refuses the key" : "the module takes the key");
        TarskBench bench;
        bench.refuseKey = refuses;
        ASSERT_EQ(COSAPI_OK, bench.connect(33, config(false), 16));
        TransportChannel *channel = bench.channel();
        const size_t before = bench.received();
        const uint32_t rc = COSAPI_SetCommCryptKey(bench.context(), bench.control(), key.data(), key.size());
        EXPECT_EQ(before + 1, bench.received()) << "one 0xB5";
        if (refuses) {
            EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, rc);  // its kDeviceCommandError status
            EXPECT_EQ(nullptr, channel->activeCryptParam());
            EXPECT_TRUE(bench.moduleKey().empty());
        } else {
            EXPECT_EQ(COSAPI_OK, rc);
            EXPECT_EQ(&channel->cryptParam(), channel->activeCryptParam());
            EXPECT_EQ(key, bench.moduleKey());
        }
    }
}

}  // namespace
