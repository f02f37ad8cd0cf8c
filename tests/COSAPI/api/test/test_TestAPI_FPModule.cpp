// The self-tests of the fingerprint modules, one behaviour table over the four
// module kinds (USB through the facade's Core, HID, serial, Tarsk), then what
// each kind does differently.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "COSAPI/api/test/TestAPI_FPModule.h"
#include "COSAPI/transport/RecvParser.h"
#include "emulator/module/SelfTestCommands.h"
#include "tests/COSAPI/api/test/ModuleRigs.h"

namespace {

using modulerigs::Bytes;
using modulerigs::NoParser;
using modulerigs::HidRig;
using modulerigs::SerialRig;
using modulerigs::TarskRig;
using modulerigs::UsbRig;

// Per kind: the class, where the object comes from, and whether the device check is gated.
template <class Rig>
struct Kind;
// The USB kind reaches its transport through the rig's transport() accessor, while the HID, serial
// and Tarsk rigs expose it as a member. `gated` records whether checkDeviceValid refuses when the
// module's decoder lacks the device-check flag.
template <>
struct Kind<UsbRig> {
    using Api = TestAPI_WBFFPModule;
    static constexpr bool gated = true;
    static BaseAPIEx_WBFKey *transport(UsbRig &rig) { return rig.transport(); }
};
template <>
struct Kind<HidRig> {
    using Api = TestAPI_HIDFPModule;
    static constexpr bool gated = true;
    static BaseAPIEx_HIDKey *transport(HidRig &rig) { return &rig.transport; }
};
template <>
struct Kind<SerialRig> {
    using Api = TestAPI_SerialFPModule;
    static constexpr bool gated = true;
    static BaseAPIEx_SerialFPModule *transport(SerialRig &rig) { return &rig.transport; }
};
template <>
struct Kind<TarskRig> {
    using Api = TestAPI_TarskModule;
    // Tarsk is the only ungated kind. The device-check test expects it to send command 0x08 and
    // return COSAPI_OK even with a null or all-clear decoder.
    static constexpr bool gated = false;
    static BaseAPIEx_TarskModule *transport(TarskRig &rig) { return &rig.transport; }
};

// This typed fixture runs each TYPED_TEST once per rig in Rigs. `api` wraps that kind's class in
// NoParser, built on the rig's own transport.
template <class Rig>
class ModuleSelfTest : public Rig {
protected:
    using Api = typename Kind<Rig>::Api;

    void SetUp() override {
        // The rig must be set up first, because the transport that `api` points into is created
        // there. A fatal failure returns before that transport is dereferenced.
        Rig::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        api = std::make_unique<NoParser<Api>>(Kind<Rig>::transport(*this));
        // The decoder of a module that has the device check (the USB rig's
        // connection already set its own).
        this->feature.m_devCheck = 1;
        // The fixture's decoder is installed only when the link has none, so a decoder the USB
        // connection already chose is kept.
        if (!this->link().feature()) this->link().setFeature(&this->feature);
        // Reading sent() empties the log, so each test sees only the frames it causes; the SM2
        // test relies on the same drain.
        this->sent();
    }
    void TearDown() override {
        // `api` holds a pointer into the rig's transport, so it is destroyed before the rig tears
        // that transport down.
        api.reset();
        Rig::TearDown();
    }

    std::unique_ptr<NoParser<Api>> api;
};

using Rigs = ::testing::Types<UsbRig, HidRig, SerialRig, TarskRig>;
TYPED_TEST_SUITE(ModuleSelfTest, Rigs);

// Each call writes exactly one frame: command 0xFE followed by 0x02 for mode 0, or 0x01 for modes
// 1, 2 and 0xFF.
TYPED_TEST(ModuleSelfTest, SM4TestModeZeroSendsTwoAndEveryOtherModeOne) {
    const struct {
        unsigned char mode;
        unsigned char sent;
    } cases[] = {{0, 0x02}, {1, 0x01}, {2, 0x01}, {0xFF, 0x01}};
    for (const auto &c : cases) {
        EXPECT_EQ(COSAPI_OK, this->api->testSM4(this->handle(), this->context(), c.mode)) << int(c.mode);
        EXPECT_EQ((std::vector<Bytes>{{0xFE, c.sent}}), this->sent()) << int(c.mode);
    }
}

TYPED_TEST(ModuleSelfTest, SM2TestHandsTheAnswerOverByTheBufferRules) {
    const Bytes answer = bvemu::sm2SelfTestAnswer();
    size_t length = 0;
    // The size query with a null buffer still sends 0xFE 0x00, so the length comes from the
    // module's answer.
    ASSERT_EQ(COSAPI_OK, this->api->testSM2(this->handle(), this->context(), nullptr, &length));
    EXPECT_EQ(answer.size(), length);
    EXPECT_EQ((std::vector<Bytes>{{0xFE, 0x00}}), this->sent());

    Bytes buffer(answer.size(), 0xAA);
    length = answer.size() - 1;
    // A length one byte short gives COSAPI_BUFFER_TOO_SMALL. Both the length and the 0xAA-filled
    // buffer are left as they were, so no partial copy happens.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, this->api->testSM2(this->handle(), this->context(), buffer.data(), &length));
    EXPECT_EQ(answer.size() - 1, length);
    EXPECT_EQ(Bytes(answer.size(), 0xAA), buffer);

    length = buffer.size();
    ASSERT_EQ(COSAPI_OK, this->api->testSM2(this->handle(), this->context(), buffer.data(), &length));
    EXPECT_EQ(answer, buffer);
    EXPECT_EQ(answer.size(), length);

    this->sent();
    // A null length pointer is refused as a bad argument before any frame is written.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, this->api->testSM2(this->handle(), this->context(), buffer.data(), nullptr));
    EXPECT_TRUE(this->sent().empty());
}

// For each failing status, every call returns receiveData2COSRet of that status. testSM2 leaves
// `length` at 8 even though the 0xFE answer carried three data bytes.
TYPED_TEST(ModuleSelfTest, ModuleStatusesAreMappedAndNothingIsCopiedOnFailure) {
    for (uint8_t status : {uint8_t{0xE2}, uint8_t{0xFC}}) {
        const uint32_t mapped = RecvParser_SModule::receiveData2COSRet(status);
        ASSERT_NE(COSAPI_OK, mapped);
        // The three data bytes travel with the failing status, so any copy into the buffer would
        // show.
        this->answer(0xFE, status, {1, 2, 3});
        this->answer(0x08, status);
        EXPECT_EQ(mapped, this->api->testSM4(this->handle(), this->context(), 1));
        size_t length = 8;
        unsigned char buffer[8] = {};
        EXPECT_EQ(mapped, this->api->testSM2(this->handle(), this->context(), buffer, &length));
        EXPECT_EQ(8u, length);
        EXPECT_EQ(mapped, this->api->checkDeviceValid(this->handle(), this->context()));
    }
}

TYPED_TEST(ModuleSelfTest, DeviceCheckSendsOnlyCommand08) {
    EXPECT_EQ(COSAPI_OK, this->api->checkDeviceValid(this->handle(), this->context()));
    EXPECT_EQ((std::vector<Bytes>{{0x08}}), this->sent());
}

TYPED_TEST(ModuleSelfTest, DeviceCheckOfAModuleWithoutOneIsNotSupportedOnGatedKinds) {
    COSFeature_FPModule without;  // every flag clear
    // Both a null decoder and one with every flag clear are tried. Gated kinds return
    // COSAPI_NOT_SUPPORTED and write nothing.
    for (COSFeature_FPModule *decoder : {static_cast<COSFeature_FPModule *>(nullptr), &without}) {
        this->link().setFeature(decoder);
        const uint32_t rc = this->api->checkDeviceValid(this->handle(), this->context());
        if (Kind<TypeParam>::gated) {
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, rc);
            EXPECT_TRUE(this->sent().empty());
        } else {
            EXPECT_EQ(COSAPI_OK, rc);
            EXPECT_EQ((std::vector<Bytes>{{0x08}}), this->sent());
        }
    }
}

// A NoParser over a null transport with its parser dropped returns COSAPI_BASEAPI_INVALID. With a
// transport but no parser, the same calls return COSAPI_RECVPARSER_INVALID, and neither case sends
// a frame.
TYPED_TEST(ModuleSelfTest, TransportIsTestedBeforeTheParserAndBothBeforeSending) {
    using Api = typename Kind<TypeParam>::Api;
    NoParser<Api> orphan(nullptr);
    orphan.dropParser();
    unsigned char b[4];
    size_t n = sizeof b;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.testSM4(this->handle(), this->context(), 1));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.testSM2(this->handle(), this->context(), b, &n));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.checkDeviceValid(this->handle(), this->context()));

    this->api->dropParser();
    EXPECT_EQ(COSAPI_RECVPARSER_INVALID, this->api->testSM4(this->handle(), this->context(), 1));
    EXPECT_EQ(COSAPI_RECVPARSER_INVALID, this->api->testSM2(this->handle(), this->context(), b, &n));
    EXPECT_EQ(COSAPI_RECVPARSER_INVALID, this->api->checkDeviceValid(this->handle(), this->context()));
    EXPECT_TRUE(this->sent().empty());

    // writeIndexFile and getQuantumKeyUsage return COSAPI_NOT_SUPPORTED even after the parser was
    // dropped.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, this->api->writeIndexFile(this->handle(), this->context(), 0, 1, b));
    unsigned int usage = 0;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, this->api->getQuantumKeyUsage(this->handle(), this->context(), 0, &usage));
}

// ---- what the kinds do differently ------------------------------------------------------

using UsbSelfTest = ModuleSelfTest<UsbRig>;

TEST_F(UsbSelfTest, TheCoreBuildsTheUSBClassAndItsCheckFollowsTheConnectedModule) {
    // The test API the Core built for this connection must be the USB class itself. Its check runs
    // with a null context.
    auto *built = dynamic_cast<TestAPI_WBFFPModule *>(instance().m_testAPI.get());
    ASSERT_NE(nullptr, built);
    // The connection read a family-5 module: the device check is on.
    EXPECT_EQ(COSAPI_OK, built->checkDeviceValid(handle(), nullptr));
    EXPECT_EQ((std::vector<Bytes>{{0x08}}), sent());
}

using SerialSelfTest = ModuleSelfTest<SerialRig>;

// Every read made during checkDeviceValid waits 300 ms, yet the caller's context is byte-identical
// afterwards, so the time-out was set on a copy.
TEST_F(SerialSelfTest, DeviceCheckWaitsAtMost300MsOnACopyOfTheContext) {
    _cosDeviceContext &caller = serialtest::SerialLineTest::context;
    const _cosDeviceContext before = caller;
    const size_t reads = line.readTimeouts().size();
    ASSERT_EQ(COSAPI_OK, api->checkDeviceValid(handle(), &caller));
    const std::vector<uint64_t> all = line.readTimeouts();
    ASSERT_GT(all.size(), reads);
    // Only the read time-outs recorded after `reads` belong to this call.
    EXPECT_EQ(std::set<uint64_t>{300}, std::set<uint64_t>(all.begin() + static_cast<std::ptrdiff_t>(reads), all.end()));
    EXPECT_EQ(0, std::memcmp(&before, &caller, sizeof before));

    // The self-tests keep the caller's time-out.
    const size_t later = line.readTimeouts().size();
    ASSERT_EQ(COSAPI_OK, api->testSM4(handle(), &caller, 1));
    const std::vector<uint64_t> after = line.readTimeouts();
    // The self-test that follows reads with 500 ms, the caller's time-out, not 300.
    EXPECT_EQ(std::set<uint64_t>{500}, std::set<uint64_t>(after.begin() + static_cast<std::ptrdiff_t>(later), after.end()));
}

TEST_F(SerialSelfTest, TheCRCErrorStatusIsSentAgainByTheTransport) {
    int calls = 0;
    // The module answers 0xFE with status 0xFF on its first two calls and 0x00 on the third. The
    // transport repeats the command after each 0xFF, so testSM4 ends in COSAPI_OK after three
    // calls.
    module.addCommand(0xFE, [&calls](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.status = ++calls < 3 ? 0xFF : 0x00;
        return reply;
    });
    EXPECT_EQ(COSAPI_OK, api->testSM4(handle(), context(), 0));
    EXPECT_EQ(3, calls);
}

}  // namespace
