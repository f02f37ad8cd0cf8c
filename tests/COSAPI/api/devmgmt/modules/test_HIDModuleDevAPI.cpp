// Device management of the HID match-on-chip modules against the emulated
// HID module: the USB classes' behaviour over the HID binding (the caller's
// context throughout, one exchange per command, the named lock, the pause
// before the IV) and what the HID classes leave out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_HIDMOCFPModule.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/module/FingerCommands.h"
#include "tests/COSAPI/api/fingerprint/hid/HidModuleFixture.h"

namespace {

using namespace hidmodule;

// A 16-byte channel key, sent in the B5 command once the module supports a key.
const Bytes kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
// The lock name for initdevice, passed without its terminating NUL.
const char kDevice[] = "hid-module-lock-test";

// The base fixture supplies the emulated module, the device, the fake clock, `handle`, `context`
// and sent(). Each call to sent() returns the payloads since the previous call.
class HIDModuleDevTest : public HidModuleTest {
protected:
    // Runs the start-up with the fixture's lock name, which sends A1 and then B1.
    void init() {
        ASSERT_EQ(COSAPI_OK, api.initdevice(handle, &context, reinterpret_cast<const unsigned char *>(kDevice),
                                            sizeof kDevice - 1));
    }
    // Reduces each payload sent since the last sent() call to its first byte, the command. An
    // empty payload maps to -1.
    std::vector<int> commands() {
        std::vector<int> out;
        for (const Bytes &p : sent()) out.push_back(p.empty() ? -1 : p[0]);
        return out;
    }

    BaseAPIEx_HIDKey transport;
    // Built on the fixture's transport, so the lock, the crypt parameters and the feature decoder
    // are checked on `transport`.
    DevAPI_HIDMOCFPModule api{&transport, 24};
};

TEST_F(HIDModuleDevTest, StartUpTakesTheLockReadsTheModuleAndPausesBeforeTheIv) {
    size_t pausedBefore = 0;
    // Replaces the B1 handler to stamp the fake clock's time on arrival. It returns 16 bytes of
    // 0x5A the first time and the stored IV after that, keeping the module's state consistent.
    module.addCommand(0xB1, [&](bvemu::CommandContext &context, const std::vector<uint8_t> &) {
        pausedBefore = static_cast<size_t>(clock.now());
        bvemu::ModuleReply reply;
        reply.data = context.state.channelIv.empty() ? Bytes(16, 0x5A) : context.state.channelIv;
        context.state.channelIv = reply.data;
        return reply;
    });
    const uint64_t start = clock.now();
    init();
    EXPECT_EQ((std::vector<int>{0xA1, 0xB1}), commands());
    // The IV command must arrive at least the start-up pause after the start, so the pause comes
    // between A1 and B1.
    EXPECT_GE(pausedBefore, start + DevAPI_HIDMOCFPModule::kStartUpPauseMs);
    ASSERT_NE(nullptr, transport.feature());
    EXPECT_NE(nullptr, transport.m_commLock.handle());
    // The IV length is stored, but no active crypt parameter exists yet: the channel stays plain
    // until a key is set.
    EXPECT_EQ(16u, transport.cryptParam().m_ivLen);
    EXPECT_EQ(nullptr, transport.activeCryptParam());
    // Every command on the caller's context.
    for (uint64_t timeout : device.readTimeouts()) EXPECT_EQ(500u, timeout);
}

TEST_F(HIDModuleDevTest, DeviceInformation) {
    init();
    sent();
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x169818u, mask);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x200000, &info));
    EXPECT_TRUE(sent().empty());

    // An answer is 4 firmware bytes, a capacity byte, a first-index byte and a 32-byte serial:
    // 4+1+1+32 = 38. So 37 bytes is refused. Byte 0 is expected back as 0x06 for 0x05 and as 0x00
    // for 0xFF.
    struct Case {
        const char *what;
        Bytes answer;
        uint32_t rc;
        uint8_t firmware0;
    } cases[] = {
        {"37 bytes", Bytes(37, 0x05), COSAPI_RECEIVE_DATA_INVALID, 0},
        {"38 bytes", Bytes(38, 0x05), COSAPI_OK, 0x06},
        {"firmware byte 0xFF", [] { Bytes b(38, 0x01); b[0] = 0xFF; return b; }(), COSAPI_OK, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Re-registers the A1 reply for each case.
        module.addCommand(0xA1, answering(0x00, c.answer));
        // Cleared so a field left over from the previous case cannot pass the checks.
        std::memset(&info, 0, sizeof info);
        EXPECT_EQ(c.rc, api.getDeviceInfo(handle, &context, 0x1818, &info));
        if (c.rc != COSAPI_OK) continue;
        EXPECT_EQ(c.firmware0, info.pbFirmwareID[0]);
        EXPECT_EQ(0, std::memcmp(c.answer.data() + 1, info.pbFirmwareID + 1, 3));
        EXPECT_EQ(c.answer[4], info.ulCapacity);
        EXPECT_EQ(c.answer[5], info.ulFirstIndex);
        EXPECT_EQ(0, std::memcmp(c.answer.data() + 6, info.pbSerialNumber, 32));
    }
    sent();
    // This module reports its sensor id.
    ASSERT_EQ(1, api.feature()->m_sensorId);
    // Because the feature reports a sensor id, the product id costs one A7 exchange and returns
    // the configured sensor id.
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x40000, &info));
    EXPECT_EQ(hidConfig().sensorId, info.ulProductID);
    EXPECT_EQ((std::vector<int>{0xA7}), commands());
}

TEST_F(HIDModuleDevTest, WithoutASensorIdTheEditionCodeIsTheProductId) {
    bvemu::ModuleConfig config = hidConfig();
    config.firmwareId = {0x05, 0x01, 0x00, 0x10};
    // A module whose firmware id gives no sensor id; it replaces the fixture's module before
    // start-up.
    bvemu::HidModule other(config);
    device.setHandler(other.handler());
    init();
    const size_t before = other.payloads().size();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x40000, &info));
    EXPECT_EQ(0xFFFFu, info.ulProductID);
    EXPECT_EQ(before, other.payloads().size());
}

TEST_F(HIDModuleDevTest, ChannelKeyOnlyOnceTheModuleTakesOne) {
    // Before the start-up there is no feature decoder: no key, nothing sent.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(nullptr, transport.activeCryptParam());

    init();
    sent();
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()));
    EXPECT_EQ((std::vector<int>{0xB5}), commands());
    // The key-setting command itself travels plain, and the module stores the key it carries.
    EXPECT_FALSE(module.enciphered().back());
    EXPECT_EQ(kKey, module.withState([](bvemu::ModuleState &s) { return s.channelKey; }));

    // Later commands go enciphered and the module understands them.
    _COSAPI_DevInfo info{};
    // The first command after the key goes enciphered. Getting the configured version back shows
    // the module deciphered it.
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, COSAPI_DEVINFO_VERSION, &info));
    EXPECT_TRUE(module.enciphered().back());
    EXPECT_STREQ(hidConfig().version.c_str(), info.szVersion);

    // An empty key makes the channel plain again, with nothing sent.
    sent();
    // A null, zero-length key only clears the active parameters on the host side.
    ASSERT_EQ(COSAPI_OK, api.setCommCryptKey(handle, &context, nullptr, 0));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(nullptr, transport.activeCryptParam());
}

TEST_F(HIDModuleDevTest, NoKeyForAModuleWithoutTheFeature) {
    bvemu::ModuleConfig config = hidConfig();
    config.firmwareId = {0x05, 0x01, 0x00, 0x10};
    bvemu::HidModule plain(config);
    device.setHandler(plain.handler());
    init();
    const size_t before = plain.payloads().size();
    // This firmware id lacks the key feature, so the key is refused after start-up with no payload
    // sent.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.setCommCryptKey(handle, &context, kKey.data(), kKey.size()));
    EXPECT_EQ(before, plain.payloads().size());
    EXPECT_EQ(nullptr, transport.activeCryptParam());
}

TEST_F(HIDModuleDevTest, LoaderEraseAndRawPackets) {
    init();
    sent();
    // Modes 3, 4 and 0 are refused before anything is sent.
    for (int mode : {3, 4, 0}) EXPECT_EQ(COSAPI_ARGUMENTBAD, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, mode)) << mode;
    EXPECT_TRUE(sent().empty());

    // Without this handler the erase's FE would have no answer; status 0x00 lets clearCOS succeed.
    module.addCommand(0xFE, answering(0x00));
    ASSERT_EQ(COSAPI_OK, api.clearCOS(handle, &context));
    std::vector<Bytes> out = sent();
    ASSERT_EQ(1u, out.size());
    unsigned char block[cosapi::devmgmt::kClearGuardBlockLength];
    cosapi::devmgmt::clearGuardBlock(block);
    EXPECT_EQ(0xFE, out[0][0]);
    // The erase payload is exactly FE followed by the shared clear guard block.
    EXPECT_EQ(Bytes(block, block + sizeof block), Bytes(out[0].begin() + 1, out[0].end()));

    // Version 1: awaited, plain, with its guard; the module's answer is reported.
    module.addCommand(0xFD, answering(bvemu::fingerStatus::kError));
    // The module's error status is passed back as a failure, which shows the switch waited for the
    // reply.
    EXPECT_NE(COSAPI_OK, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 1));
    out = sent();
    ASSERT_EQ(1u, out.size());
    unsigned char guard[cosapi::devmgmt::kToLoaderGuardLength];
    ASSERT_TRUE(cosapi::devmgmt::toLoaderGuard(1, guard));
    EXPECT_EQ(0xFD, out[0][0]);
    EXPECT_EQ(Bytes(guard, guard + sizeof guard), Bytes(out[0].begin() + 1, out[0].end()));

    unsigned char reply[64];
    size_t length = sizeof reply;
    const unsigned char raw[] = {0xA9};
    // Command set type 4 is unsupported on this class.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.sendCommandEx(handle, &context, static_cast<_COSAPI_CMDSET_TYPE>(4), raw,
                                                      sizeof raw, reply, &length));
    // A null length pointer is refused as COSAPI_BASEAPI_INVALID.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, api.sendCommand(handle, &context, raw, sizeof raw, reply, nullptr));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.controlLED(handle, &context, 0, 1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.setUSBSelectiveSuspend(handle, &context, 100));
    // None of the refused raw, LED or suspend calls sent anything.
    EXPECT_TRUE(sent().empty());
}

TEST_F(HIDModuleDevTest, ThePureClassOnlyLocksAndPassesPackets) {
    DevAPI_HIDMOCFPModulePure pure(&transport);
    // Preset to 7 so the check proves the call writes 0.
    unsigned int mask = 7;
    ASSERT_EQ(COSAPI_OK, pure.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.getDeviceInfo(handle, &context, 0, &info));
    ASSERT_EQ(COSAPI_OK, pure.initdevice(handle, &context, reinterpret_cast<const unsigned char *>(kDevice),
                                         sizeof kDevice - 1));
    EXPECT_NE(nullptr, transport.m_commLock.handle());
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, pure.clearCOS(handle, &context));
    EXPECT_TRUE(sent().empty());
    // With no transport, initdevice fails with COSAPI_BASEAPI_INVALID before looking at its null
    // name.
    DevAPI_HIDMOCFPModulePure none(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.initdevice(handle, &context, nullptr, 0));
}

TEST_F(HIDModuleDevTest, TwoHandlesOnOneNameTakeTheNamedLockInTurn) {
    // Slows each device call so the two threads' commands would overlap without the named lock.
    device.setCallDelay(std::chrono::microseconds(50));
    DeviceIoHandle *second = serialtest::connectByName(hidtest::kHidModuleType, kName);
    ASSERT_NE(nullptr, second);
    constexpr int kCommands = 10;
    std::atomic<int> failures{0};
    // Each thread has its own transport, API and context. Only the lock name and the device are
    // shared, so only the named lock can keep their exchanges apart.
    auto worker = [&](DeviceIoHandle *h) {
        BaseAPIEx_HIDKey own;
        DevAPI_HIDMOCFPModule dev(&own, 24);
        _cosDeviceContext ctx = hidtest::timedContext(500);
        if (dev.initdevice(h, &ctx, reinterpret_cast<const unsigned char *>(kDevice), sizeof kDevice - 1) != 0)
            ++failures;
        for (int i = 0; i < kCommands; ++i) {
            _COSAPI_DevInfo info{};
            if (dev.getDeviceInfo(h, &ctx, COSAPI_DEVINFO_VERSION, &info) != 0) ++failures;
        }
    };
    const size_t before = device.events().size();
    std::thread a(worker, handle);
    std::thread b(worker, second);
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_TRUE(device.problems().empty());
    // From the first report of a command to its trailer, one thread alone:
    // one report out, the reply and its trailer in.
    const auto events = device.events();
    // Each thread sends 2 start-up commands and 10 version queries, and each command is 3 events,
    // so there are 2*(2+10)*3 = 72 new events.
    ASSERT_EQ(before + 2u * (2 + kCommands) * 3, events.size());
    // Steps through the events in triples. Each triple must open with a write and stay on one
    // thread, so no exchange was cut by the other thread.
    for (size_t i = before; i < events.size(); i += 3) {
        EXPECT_TRUE(events[i].write) << "event " << i;
        for (size_t j = i; j < i + 3; ++j) EXPECT_EQ(events[i].thread, events[j].thread) << "event " << j;
    }
    // Only the second handle is closed here; the fixture owns the first.
    EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(second, nullptr));
}

}  // namespace
