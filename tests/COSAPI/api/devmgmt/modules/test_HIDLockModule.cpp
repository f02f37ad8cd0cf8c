// The HID lock module and its two loaders against their emulated devices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_HIDLockModule.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "emulator/hid/HidLockDevice.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;
using Kind = bvemu::HidLockDevice::Kind;

// Passed to initdevice as the lock name; the length `sizeof kDevice - 1` leaves out the
// terminating NUL.
const char kDevice[] = "hid-lock-test";

// Holds every percentage the update callback reports, in order. It is global, so TearDown and each
// update case clear it, and every comparison sees only one run.
std::vector<size_t> g_progress;
// Ignores its context pointer; every update in this file passes nullptr for it.
void recordProgress(void *, size_t percent) { g_progress.push_back(percent); }

// Builds a repeatable image whose bytes are `i*7+3` cut to 8 bits: index 0 gives 3, index 1 gives
// 10, and index 37 gives 262, which wraps to 6.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// The base fixture supplies the HID device, `handle` and `context`. Each test attaches an emulator
// with use() before any API call reaches the device.
class HIDLockTest : public hidtest::HidDeviceTest {
protected:
    // Sends every exchange of the fixture's device to this emulator. Call it again to switch
    // emulators within one test, as the raw-command test does per case.
    void use(bvemu::HidLockDevice &emulated) { device.setHandler(emulated.handler()); }
    // Clears the global progress record before the base teardown, so one test's percentages never
    // reach the next.
    void TearDown() override {
        g_progress.clear();
        hidtest::HidDeviceTest::TearDown();
    }

    // One transport is shared by every DevAPI object a test builds. The lock handle it gets from
    // initdevice is checked directly.
    BaseAPIEx_HIDKey transport;
};

// Runs each of the three kinds with a version text of 127 and then 128 characters. The first must
// come back whole; the second must fail with COSAPI_RECEIVE_DATA_INVALID.
TEST_F(HIDLockTest, VersionQueries) {
    struct Case {
        const char *what;
        Kind kind;
        Bytes expectedRequest;
        uint64_t timeout;  // of the reads
    } cases[] = {
        {"module", Kind::Module, {0x80, 0xFB, 0x00, 0x00, 0x00}, 500},
        {"FP loader", Kind::FPLoader, {0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 500},
        {"common loader", Kind::CommonLoader, {0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t length : {size_t{127}, size_t{128}}) {
            bvemu::HidLockDevice emulated(c.kind, std::string(length, 'V'));
            use(emulated);
            // The API class is picked by kind, so exactly one of the three reset calls fires for
            // each case.
            std::unique_ptr<DevAPI_HIDLockBase> api;
            if (c.kind == Kind::Module) api.reset(new DevAPI_HIDLockFPModule(&transport));
            if (c.kind == Kind::FPLoader) api.reset(new DevAPI_HIDLockFPLoader(&transport));
            if (c.kind == Kind::CommonLoader) api.reset(new DevAPI_HIDLockCommonLoader(&transport));
            unsigned int mask = 0;
            ASSERT_EQ(COSAPI_OK, api->getSupportedDevInfo(&mask));
            EXPECT_EQ(0x8000u, mask);
            _COSAPI_DevInfo info{};
            EXPECT_EQ(COSAPI_OK, api->getDeviceInfo(handle, &context, 0, &info));
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getDeviceInfo(handle, &context, 0x8008, &info));
            EXPECT_TRUE(emulated.requests().empty());
            // Records how many reads came before, so the version query's read timeout is looked up
            // by its own index. Reads made earlier in the fixture are skipped.
            const size_t reads = device.readTimeouts().size();
            const uint32_t rc = api->getDeviceInfo(handle, &context, 0x8000, &info);
            ASSERT_EQ(1u, emulated.requests().size());
            EXPECT_EQ(c.expectedRequest, emulated.requests()[0]);
            // The module and the FP loader read with 500 and the common loader with 1000, as the
            // case table gives.
            EXPECT_EQ(c.timeout, device.readTimeouts()[reads]);
            if (length == 127) {
                ASSERT_EQ(COSAPI_OK, rc);
                EXPECT_EQ(std::string(127, 'V'), std::string(info.szVersion));
            } else {
                EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, rc);
            }
        }
    }
    // Checked once after every kind and length has run, so a framing problem in any case fails the
    // test.
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(HIDLockTest, TheModuleSwitchesToItsLoaderAndErases) {
    bvemu::HidLockDevice emulated(Kind::Module);
    use(emulated);
    DevAPI_HIDLockFPModule api(&transport);
    for (int mode : {3, 4, 0})
        EXPECT_EQ(COSAPI_ARGUMENTBAD, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, mode)) << mode;
    EXPECT_TRUE(emulated.requests().empty());
    const size_t reads = device.readTimeouts().size();
    ASSERT_EQ(COSAPI_OK, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 1));
    EXPECT_EQ(1u, emulated.toLoaderSwitches());
    // The switch's reply is awaited with 1000, not the context's own timeout.
    EXPECT_EQ(1000u, device.readTimeouts()[reads]);
    ASSERT_EQ(COSAPI_OK, api.clearCOS(handle, &context));
    EXPECT_EQ(1u, emulated.erasures());
    EXPECT_EQ((Bytes{0x80, 0x1A, 0x00, 0x00, 0x00}), emulated.requests().back());
    // A refusal comes back mapped.
    emulated.refuseAt(emulated.requests().size(), 0x6A80);
    // The refusal is set at an index equal to the number of requests so far, which is the next
    // request: this second erase.
    EXPECT_NE(COSAPI_OK, api.clearCOS(handle, &context));
    // The module keeps the default start-up: no named lock.
    EXPECT_EQ(COSAPI_OK, api.initdevice(handle, &context, reinterpret_cast<const unsigned char *>(kDevice),
                                        sizeof kDevice - 1));
    EXPECT_EQ(nullptr, transport.m_commLock.handle());
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(HIDLockTest, TheCommonLoaderSendsEncryptedBlocksAndTheDigest) {
    // The cipher sizes are each 8 bytes over a 4096/4096/1808 split of 10000. Progress truncates
    // the bytes sent over the total: 4096/10000 gives 40, 8192/10000 gives 81, and 4096/8192 gives
    // 50.
    struct Case {
        size_t size;
        std::vector<int> kinds;
        std::vector<size_t> cipherSizes;
        std::vector<size_t> progress;
    } cases[] = {
        {10000, {0, 1, 2}, {4104, 4104, 1816}, {0, 40, 81, 100}},
        {8192, {0, 1}, {4104, 4104}, {0, 50, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        bvemu::HidLockDevice emulated(Kind::CommonLoader);
        use(emulated);
        DevAPI_HIDLockCommonLoader api(&transport);
        const Bytes image = counting(c.size);
        g_progress.clear();
        ASSERT_EQ(COSAPI_OK, api.updateCOS(handle, &context, image.data(), image.size(), &recordProgress, nullptr, 1));
        const auto state = emulated.transfer();
        EXPECT_EQ(c.kinds, state.blockKinds);
        EXPECT_EQ(c.cipherSizes, state.cipherSizes);
        // The emulator's decrypted bytes must equal the plain image exactly.
        EXPECT_EQ(image, state.received);
        EXPECT_EQ(1, state.digestMatched);
        EXPECT_EQ(c.progress, g_progress);
        // Blocks and digest went out bare: E0 02 P1 00 00 and the little-endian length.
        const auto requests = emulated.requests();
        // One request per block plus one for the digest.
        ASSERT_EQ(c.kinds.size() + 1, requests.size());
        // Only the first seven bytes of the digest request are compared. Read little-endian, the
        // length bytes 21 00 are 33.
        EXPECT_EQ((Bytes{0xE0, 0x02, 0x03, 0x01, 0x00, 0x21, 0x00}), Bytes(requests.back().begin(), requests.back().begin() + 7));
        // Every read in this test, for the blocks and the digest alike, waits 1000.
        for (uint64_t timeout : device.readTimeouts()) EXPECT_EQ(1000u, timeout);
    }
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(HIDLockTest, ImagesAreCheckedWholeFirst) {
    bvemu::HidLockDevice common(Kind::CommonLoader);
    use(common);
    DevAPI_HIDLockCommonLoader commonAPI(&transport);
    const Bytes shortImage = counting(4095);
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              commonAPI.updateCOS(handle, &context, shortImage.data(), shortImage.size(), &recordProgress, nullptr, 1));
    const Bytes image = counting(5000);
    // A 5000-byte image is refused when the last argument is 0.
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              commonAPI.updateCOS(handle, &context, image.data(), image.size(), &recordProgress, nullptr, 0));
    EXPECT_TRUE(common.requests().empty());

    bvemu::HidLockDevice fp(Kind::FPLoader);
    use(fp);
    DevAPI_HIDLockFPLoader fpAPI(&transport);
    // The second record claims 5 data bytes, 2 are there.
    const Bytes broken = {0x80, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00, 0xAA, 0x80, 0x11, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x02};
    // A record is five header bytes, a two-byte little-endian length and that many data bytes. The
    // first record takes 8 bytes; the second claims 5 but only 2 follow its 7.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fpAPI.updateCOS(handle, &context, broken.data(), broken.size(), &recordProgress, nullptr, 1));
    EXPECT_TRUE(fp.requests().empty());
    // No percentage is reported either, so the image is validated whole before the first callback.
    EXPECT_TRUE(g_progress.empty());
}

TEST_F(HIDLockTest, TheFPLoaderPlaysItsRecords) {
    bvemu::HidLockDevice emulated(Kind::FPLoader);
    use(emulated);
    DevAPI_HIDLockFPLoader api(&transport);
    ASSERT_EQ(COSAPI_OK, api.initdevice(handle, &context, reinterpret_cast<const unsigned char *>(kDevice),
                                        sizeof kDevice - 1));
    EXPECT_NE(nullptr, transport.m_commLock.handle());
    // Lc 3 at position 0, Lc 0 at position 10.
    const Bytes image = {0x80, 0x20, 0x01, 0x02, 0xFF, 0x03, 0x00, 0xA1, 0xA2, 0xA3,
                         0x80, 0x21, 0x03, 0x04, 0xFF, 0x00, 0x00};
    // Two records of 10 and 7 bytes, 17 in all.
    ASSERT_EQ(COSAPI_OK, api.updateCOS(handle, &context, image.data(), image.size(), &recordProgress, nullptr, 1));
    const auto records = emulated.records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(0x20, records[0].ins);
    EXPECT_EQ((Bytes{0xA1, 0xA2, 0xA3}), records[0].data);
    EXPECT_EQ(0x21, records[1].ins);
    // P2 is the fourth header byte of the second record, `80 21 03 04 FF`.
    EXPECT_EQ(0x04, records[1].p2);
    EXPECT_TRUE(records[1].data.empty());
    // After the first record, 10 of 17 bytes are sent; 10*100/17 is 58.8, which truncates to 58.
    EXPECT_EQ((std::vector<size_t>{0, 58, 100}), g_progress);

    // A refused record stops the update with its code.
    g_progress.clear();
    // During the second update, index `size()` is its first record and `size()+1` its second. Only
    // the second is refused, so progress stops at 58.
    emulated.refuseAt(emulated.requests().size() + 1, 0x6A80);
    EXPECT_NE(COSAPI_OK, api.updateCOS(handle, &context, image.data(), image.size(), &recordProgress, nullptr, 1));
    EXPECT_EQ((std::vector<size_t>{0, 58}), g_progress);
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(HIDLockTest, TheDevicesRefuseHeadersAndFormsTheirCommandsDoNotTake) {
    // Sent raw through the common loader's binary stream, which carries any bytes.
    DevAPI_HIDLockCommonLoader raw(&transport);
    bvemu::HidLockDevice lockModule(Kind::Module);
    bvemu::HidLockDevice loader(Kind::FPLoader);
    // The module's real switch guard, so the switch cases fail only on their P1 or their extra
    // byte.
    const Bytes guard = bvemu::HidLockDevice::kToLoaderGuard;
    const struct {
        const char *what;
        bvemu::HidLockDevice *device;
        Bytes command;
        Bytes answer;
    } cases[] = {
        {"version P1", &lockModule, {0x80, 0xFB, 0x01, 0x00, 0x00}, {0x6A, 0x86}},
        {"erase P2", &lockModule, {0x80, 0x1A, 0x00, 0x01, 0x00}, {0x6A, 0x86}},
        {"erase with data", &lockModule, {0x80, 0x1A, 0x00, 0x00, 0x01, 0x01}, {0x67, 0x00}},
        {"to loader with an Le", &lockModule, {0x80, 0xFE, 0x00, 0x00, 0x04, guard[0], guard[1], guard[2], guard[3], 0x00},
         {0x67, 0x00}},
        {"to loader P1", &lockModule, {0x80, 0xFE, 0x01, 0x00, 0x04, guard[0], guard[1], guard[2], guard[3]},
         {0x6A, 0x86}},
        {"CLA", &lockModule, {0x00, 0xFB, 0x00, 0x00, 0x00}, {0x6E, 0x00}},
        {"unknown INS", &lockModule, {0x80, 0xFC, 0x00, 0x00, 0x00}, {0x6D, 0x00}},
        {"loader version P2", &loader, {0xE0, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}, {0x6A, 0x86}},
        {"loader version with data", &loader, {0xE0, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0xAA}, {0x67, 0x00}},
    };
    // Switches the emulator per case and expects the exact status bytes, with room for 256 bytes
    // of reply.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        use(*c.device);
        ASSERT_NO_FATAL_FAILURE(hidtest::expectRawAnswer(raw, handle, context, c.command, c.answer, 256));
    }
    // None of the malformed switch or erase commands took effect on the module.
    EXPECT_EQ(0u, lockModule.toLoaderSwitches());
    EXPECT_EQ(0u, lockModule.erasures());
}

TEST_F(HIDLockTest, RawCommandsAndTheirSetTypes) {
    bvemu::HidLockDevice emulated(Kind::CommonLoader);
    use(emulated);
    DevAPI_HIDLockFPModule module(&transport);
    DevAPI_HIDLockFPLoader fpLoader(&transport);
    DevAPI_HIDLockCommonLoader common(&transport);
    const unsigned char command[] = {0xE0, 0x04, 0x00, 0x00};
    unsigned char reply[256];
    // One reply buffer and one length are shared by all the refused calls; none of them writes a
    // reply.
    size_t length = sizeof reply;
    // Type 3 is refused by all three classes.
    for (DevAPI *api : {static_cast<DevAPI *>(&module), static_cast<DevAPI *>(&fpLoader), static_cast<DevAPI *>(&common)})
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->sendCommandEx(handle, &context, 3, command, sizeof command, reply, &length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, common.sendCommandEx(handle, &context, 4, command, sizeof command, reply, &length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fpLoader.sendCommandEx(handle, &context, 2, command, sizeof command, reply, &length));
    // A null command gives COSAPI_BASEAPI_INVALID even though a length of 4 is given.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, common.sendCommand(handle, &context, nullptr, 4, reply, &length));
    // The module's binary APDUs: the HID framing carries none.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, module.sendCommand(handle, &context, command, sizeof command, reply, &length));
    // None of the refused calls reached the device.
    EXPECT_TRUE(emulated.requests().empty());

    // A binary stream goes out as it is; the reply comes back whole.
    ASSERT_EQ(COSAPI_OK, common.sendCommand(handle, &context, command, sizeof command, reply, &length));
    EXPECT_EQ((Bytes{0xE0, 0x04, 0x00, 0x00}), emulated.requests().back());
    const std::string version = "LOCK-FP 2.4";
    // The reply is the version text followed by two status bytes. "LOCK-FP 2.4" is 11 characters,
    // so the length is 13, and the first status byte is 0x90.
    ASSERT_EQ(version.size() + 2, length);
    EXPECT_EQ(0, std::memcmp(reply, version.data(), version.size()));
    EXPECT_EQ(0x90, reply[length - 2]);
    // Reset because the previous call set `length` to the reply's size.
    length = sizeof reply;
    ASSERT_EQ(COSAPI_OK, common.sendCommandEx(handle, &context, 2, command, sizeof command, reply, &length));
    length = 3;
    // A 3-byte buffer cannot hold the 13-byte reply; the call reports it and leaves `length` at 3.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fpLoader.sendCommand(handle, &context, command, sizeof command, reply, &length));
    EXPECT_EQ(3u, length);
    EXPECT_TRUE(device.problems().empty());
}

}  // namespace
