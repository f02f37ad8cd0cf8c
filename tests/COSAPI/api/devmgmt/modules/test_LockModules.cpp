// The lock modules' device management: the family's behaviour over both of
// its transports (a serial line and an in-process USB device), then what the
// serial lock module and the second serial lock module add.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_LockModule.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "emulator/module/InProcessDevice.h"
#include "emulator/serial/LockModule.h"
#include "tests/COSAPI/api/devmgmt/modules/SerialRig.h"

namespace {

using serialrig::Bytes;

// Short names for the two package command-set types, which the links pair as their own type and
// the other.
constexpr _COSAPI_CMDSET_TYPE kSModule = COSAPI_CMDSET_TYPE_SMODULE;
constexpr _COSAPI_CMDSET_TYPE kLockBin = COSAPI_CMDSET_TYPE_LOCKMODULEBIN;

// Fills a buffer sized by the shared guard length with the lock guard that toLoader must append
// after FE.
Bytes lockGuard() {
    Bytes guard(cosapi::devmgmt::kLockToLoaderGuardLength);
    cosapi::devmgmt::lockToLoaderGuard(guard.data());
    return guard;
}

// A command package as the host builds it (identifier 01, address FF FF FF FF)
// without its check bytes.
Bytes package(uint8_t command, const Bytes &data) {
    // Start bytes EF 01, address FF FF FF FF, then identifier 01.
    Bytes out = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    // The length counts the command byte, the data and the two check bytes that are not appended:
    // empty data gives 3, which is written as 00 03.
    const size_t length = 1 + data.size() + 2;
    // High byte first.
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(command);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The lock module on a serial line.
struct SerialLink {
    using API = DevAPI_SerialLockFPModule;
    // Serial takes its packages as the SMODULE type and refuses LOCKMODULEBIN; UsbLink is the
    // reverse.
    static constexpr _COSAPI_CMDSET_TYPE kPackageType = kSModule;
    static constexpr _COSAPI_CMDSET_TYPE kOtherType = kLockBin;

    // The device type and line must be in place before connecting. The module is attached as the
    // line's peer only afterwards.
    void start() {
        ASSERT_EQ(DEVIO_OK, bvemu::registerSerialDeviceType());
        bvemu::attachSerialLine(kName, &line);
        handle = serialtest::connectByName(bvemu::kSerialDeviceType, kName);
        line.setPeer(&module.peer());
    }
    // Disconnects only a handle start() actually obtained, then detaches the line.
    void stop() {
        if (handle) DeviceIo_DisConnect_Ex(handle, nullptr);
        bvemu::detachSerialLine(kName);
    }
    // Every package the module decoded from the line, in order.
    std::vector<bvemu::LockPackage> requests() const { return module.peer().requests(); }
    // The module takes nothing more and answers nothing.
    void silence() { line.setPeer(&nobody); }

    static constexpr const char *kName = "ttyLOCK0";
    bvemu::FakeClock clock;
    // Routes the code's timing to the fake clock for as long as the link exists.
    serialtest::ScopedFakeClock hook{clock};
    bvemu::SerialLine line{clock};
    bvemu::LockModule module;
    // A scripted peer with nothing queued, so after silence() every read times out.
    serialtest::ScriptedPeer nobody;
    BaseAPIEx_SerialLockFPModule transport;
    DeviceIoHandle *handle = nullptr;
};

// The lock module on USB, in-process: bare packages both ways.
struct UsbLink {
    using API = DevAPI_USBLockModule;
    static constexpr _COSAPI_CMDSET_TYPE kPackageType = kLockBin;
    static constexpr _COSAPI_CMDSET_TYPE kOtherType = kSModule;
    // The in-process device is registered and connected under this type number.
    static constexpr int kDeviceType = 121;

    void start() {
        ASSERT_EQ(DEVIO_OK, bvemu::InProcessDevice::registerType(kDeviceType));
        bvemu::InProcessDevice::attach(kName, &device);
        handle = serialtest::connectByName(kDeviceType, kName);
    }
    void stop() {
        if (handle) DeviceIo_DisConnect_Ex(handle, nullptr);
        bvemu::InProcessDevice::detach(kName);
    }
    // Decodes each raw write into a package; a write that does not decode is skipped.
    std::vector<bvemu::LockPackage> requests() const {
        std::vector<bvemu::LockPackage> out;
        for (const Bytes &w : device.writes()) {
            bvemu::LockPackage p;
            if (bvemu::LockPackagePeer::decode(w, &p)) out.push_back(p);
        }
        return out;
    }
    // The module takes nothing more and answers nothing.
    void silence() { silent = true; }
    // Empty when silenced or when the write is not a package. Otherwise every reply the module
    // gives is encoded and joined, so one write can yield several packages.
    Bytes answer(const Bytes &written) {
        if (silent) return {};
        bvemu::LockPackage request;
        if (!bvemu::LockPackagePeer::decode(written, &request)) return {};
        Bytes all;
        for (const auto &reply : module.handle(request)) {
            const Bytes encoded = bvemu::LockPackagePeer::encode(reply);
            all.insert(all.end(), encoded.begin(), encoded.end());
        }
        return all;
    }

    static constexpr const char *kName = "usb-lock";
    bool silent = false;
    bvemu::LockModule module;
    // The lambda calls answer() at transfer time. `module` and `silent` are declared before
    // `device`, so they exist before it can be used.
    bvemu::InProcessDevice device{[this](const Bytes &w) { return answer(w); }};
    BaseAPIEx_WBFKey transport;
    DeviceIoHandle *handle = nullptr;
};

template <class Link>
class LockFamily : public ::testing::Test {
protected:
    // The link is started before any test body, so `handle` is valid throughout.
    void SetUp() override { link.start(); }
    void TearDown() override {
        link.stop();
        // Resets the devmgmt settings after the link is stopped, so no test starts with another
        // test's settings.
        cosapi::devmgmt::resetSettings();
    }
    // The most recent package; call it only after at least one request.
    bvemu::LockPackage last() const { return link.requests().back(); }

    Link link;
    // Declared after `link`, so `link.transport` is built before the API takes its address.
    typename Link::API api{&link.transport};
    _cosDeviceContext context = serialtest::serialContext();
};

using Links = ::testing::Types<SerialLink, UsbLink>;
TYPED_TEST_SUITE(LockFamily, Links);

TYPED_TEST(LockFamily, NoDeviceInformation) {
    // Preset to 7 so the check proves the call writes 0. A null mask pointer is refused as an
    // argument error.
    unsigned int mask = 7;
    ASSERT_EQ(COSAPI_OK, this->api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, this->api.getSupportedDevInfo(nullptr));
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, this->api.getDeviceInfo(this->link.handle, &this->context, 0, &info));
    EXPECT_TRUE(this->link.requests().empty());
}

TYPED_TEST(LockFamily, ToLoaderSendsTheLockGuard) {
    // Modes 3 and 4 are refused with nothing sent; mode 1 then succeeds.
    for (int mode : {3, 4})
        EXPECT_EQ(COSAPI_ARGUMENTBAD,
                  this->api.toLoader(this->link.handle, &this->context, uintptr_t{0}, uintptr_t{0}, mode));
    EXPECT_TRUE(this->link.requests().empty());
    ASSERT_EQ(COSAPI_OK, this->api.toLoader(this->link.handle, &this->context, uintptr_t{0}, uintptr_t{0}, 1));
    const bvemu::LockPackage p = this->last();
    EXPECT_EQ(0x01, p.identifier);
    // The address must be FF FF FF FF; the content must be FE followed by the lock guard.
    EXPECT_EQ(0, std::memcmp(p.address, "\xFF\xFF\xFF\xFF", 4));
    Bytes expected = {0xFE};
    const Bytes guard = lockGuard();
    expected.insert(expected.end(), guard.begin(), guard.end());
    EXPECT_EQ(expected, p.content);
    EXPECT_TRUE(this->link.module.state().loaderRunning);
}

TYPED_TEST(LockFamily, EraseAndConfirmationCodes) {
    // The erase content is 1A 01, and the module records the erase.
    ASSERT_EQ(COSAPI_OK, this->api.clearCOS(this->link.handle, &this->context));
    EXPECT_EQ((Bytes{0x1A, 0x01}), this->last().content);
    EXPECT_TRUE(this->link.module.state().erased);

    struct Case {
        uint8_t code;
        uint32_t expected;
    } cases[] = {{0x18, COSAPI_DEV_STORAGE_ERROR}, {0x02, COSAPI_UNKOWN}, {0x26, COSAPI_DEV_TIMEOUT},
                 {0x01, COSAPI_COMMUNICATE_FAIL}};
    // Each confirmation code the module gives for 1A maps to the listed COSAPI result.
    for (const Case &c : cases) {
        this->link.module.refuse(0x1A, c.code);
        EXPECT_EQ(c.expected, this->api.clearCOS(this->link.handle, &this->context)) << int(c.code);
    }
}

// A reply that never comes: the command fails with the read's own code, not
// with the acknowledgement check's, whose package was never read.
TYPED_TEST(LockFamily, AFailedReplyReadReturnsTheReadsCode) {
    // From here on the module reads nothing and answers nothing, so both commands fail on the
    // reply read.
    this->link.silence();
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, this->api.clearCOS(this->link.handle, &this->context));
    EXPECT_EQ(COSAPI_DEV_TIMEOUT,
              this->api.toLoader(this->link.handle, &this->context, uintptr_t{0}, uintptr_t{0}, 1));
    // Neither command took effect.
    EXPECT_FALSE(this->link.module.state().erased);
    EXPECT_FALSE(this->link.module.state().loaderRunning);
}

TYPED_TEST(LockFamily, RawPackagesAndStreams) {
    // A version package with no data and no check bytes, passed as the raw command.
    const Bytes version = package(0xFB, {});
    Bytes reply(64);
    size_t length = reply.size();
    ASSERT_EQ(COSAPI_OK, this->api.sendCommand(this->link.handle, &this->context, version.data(), version.size(),
                                               reply.data(), &length));
    // The acknowledge package less its check bytes: code 00, then the text.
    ASSERT_GT(length, 10u);
    // In the reply, bytes 0-1 are the start, 2-5 the address, 6 the identifier (0x07) and 7-8 the
    // length, so byte 9 is the confirmation code.
    EXPECT_EQ(0x07, reply[6]);
    EXPECT_EQ(0x00, reply[9]);
    const size_t whole = length;
    // A null reply buffer with length 0 returns the size needed, which equals the full reply's
    // length.
    size_t onlyLength = 0;
    ASSERT_EQ(COSAPI_OK, this->api.sendCommandEx(this->link.handle, &this->context, TypeParam::kPackageType,
                                                 version.data(), version.size(), nullptr, &onlyLength));
    EXPECT_EQ(whole, onlyLength);
    // One byte short gives COSAPI_BUFFER_TOO_SMALL and leaves the length as it was passed.
    size_t tooShort = whole - 1;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL,
              this->api.sendCommandEx(this->link.handle, &this->context, TypeParam::kPackageType, version.data(),
                                      version.size(), reply.data(), &tooShort));
    EXPECT_EQ(whole - 1, tooShort);

    const size_t before = this->link.requests().size();
    for (_COSAPI_CMDSET_TYPE type : {TypeParam::kOtherType, 3u, 0u})
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, this->api.sendCommandEx(this->link.handle, &this->context, type,
                                                                version.data(), version.size(), reply.data(),
                                                                &length))
            << type;
    EXPECT_EQ(before, this->link.requests().size());
    // A null command is refused as COSAPI_BASEAPI_INVALID even with the otherwise unsupported
    // type.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID,
              this->api.sendCommandEx(this->link.handle, &this->context, TypeParam::kOtherType, nullptr, 0,
                                      reply.data(), &length));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID,
              this->api.sendCommand(this->link.handle, &this->context, version.data(), version.size(), reply.data(),
                                    static_cast<size_t *>(nullptr)));
}

TYPED_TEST(LockFamily, TheModuleRefusesDataAndAddressesItsCommandsDoNotTake) {
    Bytes elsewhere = package(0xFB, {});
    // Changes the last address byte.
    elsewhere[5] = 0x00;  // address FF FF FF 00
    const struct {
        const char *what;
        Bytes package;
        uint8_t code;
    } cases[] = {
        {"version", package(0xFB, {}), 0x00},
        {"version with data", package(0xFB, {0x00}), 0x01},
        {"version to another address", elsewhere, 0x01},
        {"erase with other data", package(0x1A, {0x02}), 0x01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes reply(64);
        size_t length = reply.size();
        ASSERT_EQ(COSAPI_OK, this->api.sendCommand(this->link.handle, &this->context, c.package.data(),
                                                   c.package.size(), reply.data(), &length));
        ASSERT_GT(length, 9u);
        EXPECT_EQ(0x07, reply[6]);
        EXPECT_EQ(c.code, reply[9]);
        // The version text ("LOCK-EMU 2.1") follows code 00 alone.
        EXPECT_EQ(c.code == 0x00 ? 22u : 10u, length);
    }
    // The erase with other data did not erase.
    EXPECT_FALSE(this->link.module.state().erased);
}

TYPED_TEST(LockFamily, WithoutTransport) {
    typename TypeParam::API missing(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, missing.clearCOS(this->link.handle, &this->context));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID,
              missing.toLoader(this->link.handle, &this->context, uintptr_t{0}, uintptr_t{0}, 1));
    EXPECT_TRUE(this->link.requests().empty());
}

// ---- the serial lock modules -----------------------------------------------------------

class SerialLockTest : public serialrig::SerialRig {
protected:
    // The rig's line is set up first, then the lock module is attached as its peer.
    void SetUp() override {
        serialrig::SerialRig::SetUp();
        line.setPeer(&module.peer());
    }
    // The distinct read timeouts from index `from` onward; duplicates collapse, so one value means
    // every read used it.
    std::set<uint64_t> timeoutsSince(size_t from) const {
        const auto all = line.readTimeouts();
        return std::set<uint64_t>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }

    bvemu::LockModule module;
    BaseAPIEx_SerialLockFPModule transport;
};

TEST_F(SerialLockTest, BaudRateCommand) {
    DevAPI_SerialLockFPModule api(&transport);
    struct Case {
        unsigned int rate;
        uint8_t divisor;
    } cases[] = {{9600, 1}, {19200, 2}, {57600, 6}, {115200, 12}, {10000, 1}};
    for (const Case &c : cases) {
        const size_t from = line.readTimeouts().size();
        ASSERT_EQ(COSAPI_OK, api.switchSerialParameter(handle, &context, c.rate, 8, 1, 0, 0)) << c.rate;
        EXPECT_EQ((Bytes{0x0E, 0x04, c.divisor}), module.peer().requests().back().content);
        // Every read of the baud command waits 800.
        EXPECT_EQ(std::set<uint64_t>{800}, timeoutsSince(from));
    }
    const size_t before = module.peer().requests().size();
    // Rates above 115200 or below 9600, including 0, are refused with no package sent.
    for (unsigned int rate : {115201u, 9599u, 0u})
        EXPECT_EQ(COSAPI_ARGUMENTBAD, api.switchSerialParameter(handle, &context, rate, 8, 1, 0, 0)) << rate;
    EXPECT_EQ(before, module.peer().requests().size());
}

TEST_F(SerialLockTest, TimeOutsOfTheSwitchAndTheErase) {
    DevAPI_SerialLockFPModule api(&transport);
    ASSERT_EQ(COSAPI_OK, api.clearCOS(handle, &context));
    EXPECT_EQ(std::set<uint64_t>{500}, timeoutsSince(0));  // the caller's
    const size_t from = line.readTimeouts().size();
    ASSERT_EQ(COSAPI_OK, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 1));
    EXPECT_EQ(std::set<uint64_t>{1000}, timeoutsSince(from));
}

TEST_F(SerialLockTest, SecondLockModuleVersionAndModuleGuard) {
    bvemu::LockModule::Config config;
    // The second module expects the module guard for version 1 rather than the lock guard.
    config.toLoaderGuard = bvemu::LockModule::kModuleGuardV1;
    config.version = std::string(127, 'v');
    bvemu::LockModule second(config);
    line.setPeer(&second.peer());
    DevAPI_SerialLock2FPModule api(&transport);

    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x8000u, mask);
    _COSAPI_DevInfo info{};
    // Query 0x10 is unsupported and query 0 succeeds, and neither sends a package.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x10, &info));
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0, &info));
    EXPECT_TRUE(second.peer().requests().empty());
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x8000, &info));
    EXPECT_EQ(config.version, std::string(info.szVersion));
    EXPECT_EQ((Bytes{0xFB}), second.peer().requests().back().content);
    // The version reply is read with 1000.
    EXPECT_EQ(1000u, line.readTimeouts().back());

    // The second lock module has no erase, and it refuses mode 4 before accepting mode 1.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.clearCOS(handle, &context));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 4));
    ASSERT_EQ(COSAPI_OK, api.toLoader(handle, &context, uintptr_t{0}, uintptr_t{0}, 1));
    EXPECT_TRUE(second.state().loaderRunning);

    // A version text over 127 bytes.
    config.version = std::string(128, 'v');
    bvemu::LockModule longer(config);
    line.setPeer(&longer.peer());
    // A 128-character version text is refused, as in the HID loaders.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.getDeviceInfo(handle, &context, 0x8000, &info));
}

TEST_F(SerialLockTest, AReplyThatIsNotAnAcknowledgement) {
    DevAPI_SerialLockFPModule api(&transport);
    serialtest::ScriptedPeer peer;
    bvemu::LockPackage data;
    // Identifier 02 instead of the acknowledgement's 07.
    data.identifier = 0x02;
    data.content = {0x00};
    peer.push(bvemu::LockPackagePeer::encode(data));
    line.setPeer(&peer);
    // A well-formed package with the wrong identifier is COSAPI_RECEIVE_DATA_INVALID.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.clearCOS(handle, &context));
    // `peer` is local, so the line must let go of it before the test returns.
    line.setPeer(nullptr);
}

TEST_F(SerialLockTest, LockCOSTypesConnectThroughTheFacade) {
    // The facade's ToLoader for this connection type reaches the lock module and starts its
    // loader.
    ASSERT_EQ(COSAPI_OK, connect(159));
    EXPECT_EQ(COSAPI_OK, COSAPI_FPModule_ToLoader(connected(), nullptr, 0, 0));
    EXPECT_TRUE(module.state().loaderRunning);
    EXPECT_EQ(COSAPI_OK, disconnect());

    bvemu::LockModule::Config config;
    config.toLoaderGuard = bvemu::LockModule::kModuleGuardV1;
    bvemu::LockModule second(config);
    line.setPeer(&second.peer());
    // After the second module is attached, the second connection type's ToLoader starts that
    // module's loader.
    ASSERT_EQ(COSAPI_OK, connect(212));
    EXPECT_EQ(COSAPI_OK, COSAPI_FPModule_ToLoader(connected(), nullptr, 0, 0));
    EXPECT_TRUE(second.state().loaderRunning);
    EXPECT_EQ(COSAPI_OK, disconnect());
}

}  // namespace
