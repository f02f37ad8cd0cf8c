// Device management of the serial fingerprint modules against an emulated
// module on a serial line: the USB classes' behaviour over the serial binding
// (time-outs, repeating and single exchanges, channel) and the serial modules'
// own commands.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_SerialMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_SerialMOHFPModule.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"
#include "tests/COSAPI/api/devmgmt/modules/SerialRig.h"

namespace {

using serialrig::Bytes;

// Sixteen key bytes passed to every channel-key call in this file; the tests only compare them
// byte for byte with what the module and the transport hold afterwards.
const Bytes kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
// Operations expected to read on kCallerMs use the time-out carried by the caller's context, not a
// fixed time-out of their own.
constexpr uint64_t kCallerMs = 500;  // the time-out of the fixture's context

// Each test gets an emulated module whose peer answers on the rig's line, and one serial transport
// that every API object here is built on.
class SerialModuleTest : public serialrig::SerialRig {
protected:
    void SetUp() override {
        // The rig's own set-up runs first, and only then is the module's peer attached to the
        // line.
        serialrig::SerialRig::SetUp();
        line.setPeer(&module->peer());
    }
    void TearDown() override {
        // The peer is detached before the rig tears down, so the line holds no pointer to a peer
        // it no longer owns.
        line.setPeer(nullptr);
        serialrig::SerialRig::TearDown();
    }

    // The commands the module received, in order.
    std::vector<int> commands() const {
        std::vector<int> out;
        // The first payload byte is taken as the command code, and an empty payload is recorded as
        // -1 so that it never matches a real code.
        for (const auto &r : module->peer().requests()) out.push_back(r.payload.empty() ? -1 : r.payload[0]);
        return out;
    }
    size_t requestCount() const { return module->peer().requests().size(); }
    // The distinct read time-outs from read number `from` on.
    std::set<uint64_t> timeoutsSince(size_t from) const {
        // `from` must not exceed the number of reads so far. The set merges repeats, so a result
        // of {300} means every read from `from` on waited 300 ms, and a single read on another
        // time-out gives a second element.
        const auto all = line.readTimeouts();
        return std::set<uint64_t>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }
    // A module whose firmware family has no features (no channel key).
    void featurelessModule() {
        bvemu::ModuleConfig config = serialrig::moduleConfig();
        config.firmwareId = {0x05, 0x01, 0x00, 0x10};
        // Replacing the module destroys the old one together with its peer, so the line must be
        // pointed at the new peer straight away.
        module = std::make_unique<bvemu::SerialModule>(config);
        line.setPeer(&module->peer());
    }

    // Built before SetUp runs; SetUp attaches its peer, and tests may replace it with a
    // differently configured module.
    std::unique_ptr<bvemu::SerialModule> module = std::make_unique<bvemu::SerialModule>(serialrig::moduleConfig());
    // Declared in the base fixture, so it exists before any derived fixture's api member takes its
    // address.
    BaseAPIEx_SerialFPModule transport;
};

// ---- match-on-chip -------------------------------------------------------------------

class SerialMOCTest : public SerialModuleTest {
protected:
    // A fatal assertion inside a helper returns only from the helper, so a test that calls init()
    // keeps running even if the start-up fails.
    void init() { ASSERT_EQ(COSAPI_OK, api.initdevice(handle, &context, nullptr, 0)); }
    DevAPI_SerialMOCFPModule api{&transport, 20};
};

// The start-up sends exactly two commands, and every read during it uses 300 ms. The IV the module
// holds is copied into the transport's crypt record, but the channel stays plain.
TEST_F(SerialMOCTest, StartUpReadsTheModuleAndTakesTheIvOn300Ms) {
    init();
    EXPECT_EQ((std::vector<int>{0xA1, 0xB1}), commands());
    EXPECT_EQ(std::set<uint64_t>{300}, timeoutsSince(0));
    ASSERT_NE(nullptr, transport.feature());
    const Bytes iv = module->withState([](bvemu::ModuleState &s) { return s.channelIv; });
    ASSERT_EQ(iv.size(), transport.cryptParam().m_ivLen);
    EXPECT_EQ(iv, Bytes(transport.cryptParam().iv(), transport.cryptParam().iv() + iv.size()));
    EXPECT_EQ(nullptr, transport.activeCryptParam());  // keyed only by setCommCryptKey
}

TEST_F(SerialMOCTest, DeviceInformationFromTheModule) {
    init();
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    // The supported mask is a fixed value of this class and is returned without any request to the
    // module.
    EXPECT_EQ(0x169818u, mask);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x8818 | 0x100000, &info));
    const auto state = module->withState([](bvemu::ModuleState &s) { return s; });
    EXPECT_EQ(state.capacity, info.ulCapacity);
    // The reported firmware ID's first byte is one more than the module's, for example 0x02 in the
    // module gives 0x03.
    EXPECT_EQ(state.firmwareId[0] + 1, info.pbFirmwareID[0]);
    EXPECT_EQ(0, std::memcmp(state.serialNumber.data(), info.pbSerialNumber, 32));
    EXPECT_EQ(state.enrollPresses, info.ulEnrollCountEx);
    EXPECT_EQ(state.version, std::string(info.szVersion));

    const size_t before = requestCount();
    // A flag the class does not support is refused before anything is sent, as the unchanged
    // request count shows.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x200000, &info));
    EXPECT_EQ(before, requestCount());
}

TEST_F(SerialMOCTest, BaudRatesAndTheirIndexes) {
    struct Case {
        unsigned int rate;
        int index;
    } cases[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4}};
    for (const Case &c : cases) {
        ASSERT_EQ(COSAPI_OK, api.switchSerialParameter(handle, &context, c.rate, 8, 1, 0, 0)) << c.rate;
        EXPECT_EQ(c.index, module->lineState().baudIndex);
        EXPECT_EQ((Bytes{0xA0, static_cast<uint8_t>(c.index)}), module->peer().requests().back().payload);
    }
    const size_t before = requestCount();
    // Rates outside the table are refused without a request, including 0 and a rate one above the
    // highest.
    for (unsigned int rate : {4800u, 115201u, 0u})
        EXPECT_EQ(COSAPI_ARGUMENTBAD, api.switchSerialParameter(handle, &context, rate, 8, 1, 0, 0)) << rate;
    EXPECT_EQ(before, requestCount());
}

TEST_F(SerialMOCTest, ChannelKeyOnlyOnceTheModuleTakesOne) {
    // Before the start-up there is no feature decoder: no key, nothing sent.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()));
    // The refusal comes before any transmission.
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(nullptr, transport.activeCryptParam());

    init();
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()));
    EXPECT_EQ(0xB5, commands().back());
    // The key command itself goes in plain, and only after the module has taken the key does the
    // transport switch to enciphering.
    EXPECT_FALSE(module->peer().requests().back().enciphered);
    EXPECT_NE(nullptr, transport.activeCryptParam());
    EXPECT_EQ(kKey, module->withState([](bvemu::ModuleState &s) { return s.channelKey; }));

    // Later commands go enciphered and the module understands them.
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_VERSION, &info));
    EXPECT_TRUE(module->peer().requests().back().enciphered);

    // An empty key makes the channel plain again.
    const size_t before = requestCount();
    // A null, zero-length key clears the active record locally and sends nothing.
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle, &context, nullptr, 0));
    EXPECT_EQ(before, requestCount());
    EXPECT_EQ(nullptr, transport.activeCryptParam());
}

TEST_F(SerialMOCTest, NoKeyForAModuleWithoutTheFeature) {
    // The replaced module's firmware family has no features, so the start-up still succeeds but
    // the key is refused with no request.
    featurelessModule();
    init();
    const size_t before = requestCount();
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()));
    EXPECT_EQ(before, requestCount());
    EXPECT_EQ(nullptr, transport.activeCryptParam());
}

TEST_F(SerialMOCTest, ToLoaderIsWrittenOnlyOnTheActiveChannel) {
    init();
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()));
    // Modes 3, 4 and 0 are refused. These calls come before the read count is taken, so they do
    // not affect the no-read check below.
    for (int mode : {3, 4, 0}) EXPECT_EQ(COSAPI_ARGUMENTBAD, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, mode)) << mode;
    const size_t reads = line.readCalls();
    const size_t before = requestCount();
    ASSERT_EQ(COSAPI_OK, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 1));
    // Exactly one request is written, and it is enciphered because the key set above is still
    // active.
    ASSERT_EQ(before + 1, requestCount());
    const auto request = module->peer().requests().back();
    EXPECT_EQ(0xFD, request.payload[0]);
    EXPECT_TRUE(request.enciphered);
    EXPECT_EQ(reads, line.readCalls());  // no reply read
    EXPECT_EQ(bvemu::ModuleMode::Loader, module->withState([](bvemu::ModuleState &s) { return s.mode; }));
}

TEST_F(SerialMOCTest, RepeatingAndSingleExchanges) {
    init();
    _COSAPI_DevInfo info{};
    // 0xA1 goes through the repeating exchange: a lost reply is asked again.
    module->peer().faults().silentReplies = 1;
    // After the start-up's 0xA1 and 0xB1, one silent reply makes the repeating exchange send 0xA1
    // again, giving A1, B1, A1, A1.
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_CAPACITY, &info));
    EXPECT_EQ((std::vector<int>{0xA1, 0xB1, 0xA1, 0xA1}), commands());
    // 0xA9 goes once.
    module->peer().faults().silentReplies = 1;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_VERSION, &info));
    EXPECT_EQ(0xA9, commands().back());
    // The single exchange sends 0xA9 once and gives up on the silent reply: 4 earlier commands
    // plus 1 make 5.
    EXPECT_EQ(5u, commands().size());
    // A module that never answers is asked five times.
    module->peer().faults().silentReplies = bvemu::LineFaults::kAlways;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_CAPACITY, &info));
    // Five more attempts of the repeating exchange take the count from 5 to 10.
    EXPECT_EQ(10u, commands().size());
}

// Each case must read at least once, because an empty set never equals the expected one-element
// set. The cases run in order on one started-up module, so an earlier case can change the state a
// later one sees.
TEST_F(SerialMOCTest, EachOperationWaitsItsOwnTime) {
    init();
    struct Case {
        const char *name;
        std::function<void()> run;
        uint64_t timeout;
    };
    _COSAPI_DevInfo info{};
    unsigned char signature[128];
    // The in/out length starts at the buffer size, 128.
    size_t signatureLength = sizeof signature;
    const unsigned char digest[32] = {1};
    const unsigned char serial[] = {'S', 'N', '7'};
    const Case cases[] = {
        {"info", [&] { api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_VERSION, &info); }, 300},
        {"format", [&] { api.formatDevice(handle, &context, 0, nullptr, 0); }, 1000},
        {"sign", [&] { api.signWithSM2(handle, &context, digest, sizeof digest, signature, &signatureLength); }, 800},
        {"import", [&] { api.importCommCryptKey(handle, &context, kKey.data(), kKey.size()); }, 800},
        {"key", [&] { api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()); }, 800},
        {"serial", [&] { api.writeSN(handle, &context, serial, sizeof serial); }, kCallerMs},
        {"baud", [&] { api.switchSerialParameter(handle, &context, 57600, 8, 1, 0, 0); }, kCallerMs},
        {"calibrate", [&] { api.calibrate_communication(handle, &context); }, 300},
        {"erase", [&] { api.clearCOS(handle, &context); }, kCallerMs},
    };
    for (const Case &c : cases) {
        // Only the reads made by this case are checked.
        const size_t from = line.readTimeouts().size();
        c.run();
        EXPECT_EQ(std::set<uint64_t>{c.timeout}, timeoutsSince(from)) << c.name;
    }
}

TEST_F(SerialMOCTest, SerialOnlyCommands) {
    const Bytes serial = {'S', 'N', '-', '4', '2'};
    ASSERT_EQ(COSAPI_OK, api.writeSN(handle, &context, serial.data(), serial.size()));
    Bytes expected = serial;
    // The module stores the serial number padded with zeros to 32 bytes, so 5 bytes become 5 bytes
    // plus 27 zeros.
    expected.resize(32, 0);
    EXPECT_EQ(expected, module->withState([](bvemu::ModuleState &s) { return s.serialNumber; }));
    // A null buffer with a non-zero length is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.writeSN(handle, &context, static_cast<const unsigned char *>(nullptr), size_t{3}));

    const size_t before = requestCount();
    EXPECT_EQ(COSAPI_OK, api.activate(handle, &context, serial.data(), serial.size()));
    // activate succeeds without sending anything.
    EXPECT_EQ(before, requestCount());

    ASSERT_EQ(COSAPI_OK, api.calibrate_communication(handle, &context));
    EXPECT_EQ(1u, module->lineState().calibrations);
    Bytes pattern = {0xA5};
    // The expected calibration payload is 0xA5 followed by 100 pairs of 0x55 and 0xAA, 201 bytes
    // in all.
    for (int i = 0; i < 100; ++i) pattern.insert(pattern.end(), {0x55, 0xAA});
    EXPECT_EQ(pattern, module->peer().requests().back().payload);
    // A calibration the module does not answer still answers 0.
    module->peer().faults().silentReplies = bvemu::LineFaults::kAlways;
    // The silent module still yields COSAPI_OK, so callers cannot tell from the result whether
    // calibration reached the module.
    EXPECT_EQ(COSAPI_OK, api.calibrate_communication(handle, &context));
}

TEST_F(SerialMOCTest, EraseSendsTheClearGuard) {
    ASSERT_EQ(COSAPI_OK, api.clearCOS(handle, &context));
    EXPECT_EQ(0xFE, commands().back());
    // After clearCOS the module is in its boot-loader mode rather than the loader mode that
    // toLoader leads to.
    EXPECT_EQ(bvemu::ModuleMode::BootLoader, module->withState([](bvemu::ModuleState &s) { return s.mode; }));
}

TEST_F(SerialMOCTest, NoLedNoSelectiveSuspend) {
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.controlLED(handle, &context, 0, 1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.setUSBSelectiveSuspend(handle, &context, 100));
    // Both calls are refused without touching the line.
    EXPECT_TRUE(commands().empty());
}

TEST_F(SerialMOCTest, PureClassPassesPacketsAndSwitchesToTheLoader) {
    // The Pure class has no start-up and no device information; it only forwards packets and can
    // switch to the loader.
    DevAPI_SerialMOCFPModulePure pure(&transport);
    // The mask starts non-zero to show that the call overwrites it with 0.
    unsigned int mask = 1;
    ASSERT_EQ(COSAPI_OK, pure.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.getDeviceInfo(handle, &context, 0, &info));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.clearCOS(handle, &context));

    // A prebuilt packet (without its CRC): 0xA9.
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    size_t length = 0;
    // With a null reply buffer, the call reports the whole reply packet's length.
    ASSERT_EQ(COSAPI_OK, pure.sendCommand(handle, &context, packet.data(), packet.size(), nullptr, &length));
    ASSERT_GT(length, 10u);  // the whole reply packet
    Bytes reply(length - 1);
    size_t shorter = reply.size();
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              pure.sendCommand(handle, &context, packet.data(), packet.size(), reply.data(), &shorter));
    // A buffer one byte short gives COSAPI_BUFFER_TOO_SMALL and leaves the length as the caller
    // passed it.
    EXPECT_EQ(reply.size(), shorter);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED,
              pure.sendCommandEx(handle, &context, 4, packet.data(), packet.size(), reply.data(), &shorter));
    // A null packet gives a different error than a valid one with the same command set, so the
    // packet check comes before the command-set check.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, pure.sendCommandEx(handle, &context, 4, nullptr, 0, reply.data(), &shorter));

    ASSERT_EQ(COSAPI_OK, pure.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 1));
    EXPECT_EQ(0xFD, commands().back());
}

// ---- match-on-host --------------------------------------------------------------------

class SerialMOHTest : public SerialModuleTest {
protected:
    // 52 is passed as the COS type; the facade test below also connects this value.
    DevAPI_SerialMOHFPModule api{&transport, 52};
};

TEST_F(SerialMOHTest, FixedCapacityAndCounts) {
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_CAPACITY, &info));
    EXPECT_EQ((std::vector<int>{0xA1}), commands());
    // The capacity is a fixed 1000. The enrolment counts that follow, 16 and 15, are filled in
    // without a second request.
    EXPECT_EQ(1000u, info.ulCapacity);
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_ENROLLCOUNT, &info));
    EXPECT_EQ(1u, commands().size());
    EXPECT_EQ(16u, info.ulEnrollCount);
    EXPECT_EQ(15u, info.ulEnrollCountEx);
    // The one request here reads on the caller's time-out.
    EXPECT_EQ(std::set<uint64_t>{kCallerMs}, timeoutsSince(0));
}

TEST_F(SerialMOHTest, StartUpCalibratesFirst) {
    ASSERT_EQ(COSAPI_OK, api.initdevice(handle, &context, nullptr, 0));
    EXPECT_EQ((std::vector<int>{0xA5, 0xA1, 0xB1}), commands());
    const auto timeouts = line.readTimeouts();
    // The first read, which belongs to the calibration, waits 800 ms, and the last uses the
    // caller's time-out.
    EXPECT_EQ(800u, timeouts.front());
    EXPECT_EQ(kCallerMs, timeouts.back());
    EXPECT_EQ(1u, module->lineState().calibrations);
}

TEST_F(SerialMOHTest, FailedCalibrationEndsTheStartUp) {
    module->peer().faults().silentReplies = bvemu::LineFaults::kAlways;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, api.initdevice(handle, &context, nullptr, 0));
    // Calibration is repeated five times against the silent module, and then the start-up stops
    // without sending any other command.
    for (int c : commands()) EXPECT_EQ(0xA5, c);  // the calibration, repeated; nothing else
    EXPECT_EQ(5u, commands().size());
}

TEST_F(SerialMOHTest, NoFormatNoImportAndThePureClassHasNoLoader) {
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.formatDevice(handle, &context, 0, nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.importCommCryptKey(handle, &context, kKey.data(), kKey.size()));
    DevAPI_SerialMOHFPModulePure pure(&transport);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 1));
    // None of these refusals puts anything on the line.
    EXPECT_TRUE(commands().empty());
    // The full class's key needs the start-up too.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()));
}

// ---- MOH80 and MOHG3 ---------------------------------------------------------------------

TEST_F(SerialModuleTest, MOH80CountsKeyAndLoader) {
    // 144 is passed as the COS type.
    DevAPI_SerialMOH80FPModule api(&transport, 144);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_ENROLLCOUNTEX, &info));
    EXPECT_EQ(16u, info.ulEnrollCount);
    EXPECT_EQ(16u, info.ulEnrollCountEx);
    // Both counts are 16, and they are answered without any request.
    EXPECT_TRUE(commands().empty());

    // Before the start-up a key is refused and nothing changes.
    ASSERT_EQ(COSAPI_NOT_SUPPORTED, api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()));
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(nullptr, transport.activeCryptParam());

    // Single exchanges: a lost reply is not asked again.
    module->peer().faults().silentReplies = 1;
    // One silent reply fails the start-up after a single 0xA1, because this class does not repeat
    // exchanges.
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, api.initdevice(handle, &context, nullptr, 0));
    EXPECT_EQ((std::vector<int>{0xA1}), commands());
    ASSERT_EQ(COSAPI_OK, api.initdevice(handle, &context, nullptr, 0));
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()));
    EXPECT_NE(nullptr, transport.activeCryptParam());

    // The switch to the loader waits for the module's answer.
    const size_t reads = line.readCalls();
    ASSERT_EQ(COSAPI_OK, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 1));
    // Unlike the match-on-chip class, the MOH80 switch to the loader reads a reply.
    EXPECT_GT(line.readCalls(), reads);
    // The switch goes plain even though the channel key is active.
    EXPECT_FALSE(module->peer().requests().back().enciphered);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 3));
}

TEST_F(SerialModuleTest, MOH80ErasesWithItsOwnGuard) {
    DevAPI_SerialMOH80FPModule api(&transport, 144);
    // The module checks the shared guard: the MOH80 guard is another.
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, api.clearCOS(handle, &context));
    unsigned char guard[cosapi::devmgmt::kClearGuardBlockLength];
    cosapi::devmgmt::moh80ClearGuardBlock(guard);
    bvemu::ModuleConfig config = serialrig::moduleConfig();
    // The new module is configured to expect the MOH80 guard; the line is then re-pointed at its
    // peer.
    std::copy(guard, guard + sizeof guard, config.firmware.clearGuard.begin());
    module = std::make_unique<bvemu::SerialModule>(config);
    line.setPeer(&module->peer());
    ASSERT_EQ(COSAPI_OK, api.clearCOS(handle, &context));
    EXPECT_TRUE(module->withState([](bvemu::ModuleState &s) { return s.firmware.erased; }));
}

TEST_F(SerialModuleTest, MOHG3CountsAndTimeOuts) {
    // The counts read below show that 12 becomes ulEnrollCountEx and 20 becomes ulEnrollCount.
    DevAPI_SerialMOHG3FPModule api(&transport, 157, 12, 20);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK,
              api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_ENROLLCOUNT | COSAPI_DEVINFO_ENROLLCOUNTEX, &info));
    EXPECT_EQ(20u, info.ulEnrollCount);
    EXPECT_EQ(12u, info.ulEnrollCountEx);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_CHIPID, &info));

    ASSERT_EQ(COSAPI_OK, api.initdevice(handle, &context, nullptr, 0));
    EXPECT_EQ((std::vector<int>{0xA1, 0xB1}), commands());
    const auto timeouts = line.readTimeouts();
    EXPECT_EQ(300u, timeouts.front());   // the device information
    EXPECT_EQ(kCallerMs, timeouts.back());  // the IV
    const size_t from = timeouts.size();
    ASSERT_EQ(COSAPI_OK, api.clearCOS(handle, &context));
    // The erase waits 30000 ms on every one of its reads.
    EXPECT_EQ(std::set<uint64_t>{30000}, timeoutsSince(from));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 4));
}

// ---- the simple module ---------------------------------------------------------------

TEST_F(SerialModuleTest, SimpleModulePassesStreams) {
    // The simple module uses its own transport and a scripted peer instead of the emulated module.
    BaseAPIEx_SerialSimple simple;
    DevAPI_SerialSimple api(&simple);
    serialtest::ScriptedPeer peer;
    line.setPeer(&peer);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getSupportedDevInfo(nullptr));
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0, &info));
    EXPECT_EQ(COSAPI_OK, api.initdevice(handle, &context, nullptr, 0));

    const Bytes command = {0x01, 0x02, 0x03};
    const Bytes answer = serialrig::makeImage(32);
    unsigned char reply[64];
    size_t length = 16;
    // Command set 1 is refused, while set 2 passes the stream through.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.sendCommandEx(handle, &context, 1, command.data(), command.size(), reply,
                                                      &length));
    peer.push(answer);
    ASSERT_EQ(COSAPI_OK, api.sendCommandEx(handle, &context, 2, command.data(), command.size(), reply, &length));
    // The 32-byte answer is cut to the 16 bytes the length asked for.
    EXPECT_EQ(16u, length);  // asked for at most 16 bytes
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 16), Bytes(reply, reply + 16));
    // The command is written raw, without framing.
    EXPECT_EQ(command, line.writes().back());

    // The scripted peer is local to the test body, so it is detached before it goes out of scope.
    line.setPeer(nullptr);
    (void)line.pendingBytes();
}

// ---- through the facade ----------------------------------------------------------------

TEST_F(SerialModuleTest, ModuleCOSTypesConnectThroughTheFacade) {
    // Every COS type gets a fresh module, so the request log starts empty.
    for (_COSAPI_COSTYPE cos : {20u, 47u, 52u, 91u, 102u, 144u, 156u, 157u, 211u, 214u, 216u}) {
        module = std::make_unique<bvemu::SerialModule>(serialrig::moduleConfig());
        // Only COS type 216 is connected with the peer expecting a low-power prefix.
        module->peer().expectLowPowerPrefix(cos == 216);
        line.setPeer(&module->peer());
        ASSERT_EQ(COSAPI_OK, connect(cos)) << cos;
        // No packet of the connection was malformed from the module's side.
        EXPECT_EQ(0u, module->peer().badPackets()) << cos;
        // The Pure classes have no start-up of their own.
        if (cos == 47 || cos == 156) {
            EXPECT_TRUE(commands().empty()) << cos;
        } else {
            ASSERT_FALSE(commands().empty()) << cos;
            // The start-up of every non-Pure class ends with 0xB1.
            EXPECT_EQ(0xB1, commands().back()) << cos;
        }
        EXPECT_EQ(COSAPI_OK, disconnect()) << cos;
    }
}

}  // namespace
