// Fingerprint APIs of the USB image-capture modules against a module the test
// answers itself: which command each operation sends, with which data and
// time-out, how replies are handed over and what the classes refuse.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../../devmgmt/ScriptedModule.h"
#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFImageModule.h"
#include "COSAPI/api/fingerprint/SModuleFPCommands.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/RecvParser.h"

namespace {

using devmgmttest::Bytes;
using devmgmttest::Reply;
using devmgmttest::scripted;
using devmgmttest::Traffic;

// One image-capture class under test: the name becomes the suffix of each test name, make builds
// the class over the given transport and hands ownership to the caller, and sensorModule marks the
// editions that also have captureFrame and the sensor-parameter commands.
struct Edition {
    const char *name;
    std::function<FPAPI_WBFImageModule *(BaseAPIEx_WBFKey *)> make;
    bool sensorModule;  // frames and sensor parameters
};

// Built once on first use. Both suites index this list, ImageCapture over 0..3 and SensorModule
// over 0..2, so the three sensor-module editions must stay first and MOS last.
const std::vector<Edition> &editions() {
    static const std::vector<Edition> list = {
        {"MOH96", [](BaseAPIEx_WBFKey *t) { return new FPAPI_WBFMOH96FPModule(t); }, true},
        {"MOH160", [](BaseAPIEx_WBFKey *t) { return new FPAPI_WBFMOH160FPModule(t); }, true},
        {"MOH", [](BaseAPIEx_WBFKey *t) { return new FPAPI_WBFMOHFPModule(t, 1); }, true},
        {"MOS", [](BaseAPIEx_WBFKey *t) { return new FPAPI_WBFMOSFPModule(t); }, false},
    };
    return list;
}

// Bytes that differ from their neighbours, so a shifted or truncated hand-over shows up. For
// example, pattern(3, 0x21) gives 0x21, 0x24, 0x27, and the cast wraps values past 0xFF.
Bytes pattern(size_t n, unsigned char seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 3);
    return b;
}

// The module packets the host wrote, in order.
std::vector<Traffic> writes() {
    // The traffic log holds packets of other modes as well, so only DEVIO_MODE_WRITE entries are
    // kept and each command sent counts once.
    std::vector<Traffic> out;
    for (const Traffic &t : scripted().traffic())
        if (t.mode == DEVIO_MODE_WRITE) out.push_back(t);
    return out;
}

// The scripted module is started before the transport exists and stopped after the transport is
// released. h() is the handle that every API call is given.
class ImageCaptureBase : public ::testing::Test {
protected:
    void SetUp() override {
        scripted().start();
        transport = std::make_unique<BaseAPIEx_WBFKey>();
    }
    void TearDown() override {
        transport.reset();
        scripted().stop();
    }
    void *h() { return scripted().handle(); }

    std::unique_ptr<BaseAPIEx_WBFKey> transport;
};

// The test parameter is an index into editions(). The API is built over the fixture's transport,
// so it is released before the base tears the transport down.
class ImageCapture : public ImageCaptureBase, public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        ImageCaptureBase::SetUp();
        api.reset(edition().make(transport.get()));
    }
    void TearDown() override {
        api.reset();
        ImageCaptureBase::TearDown();
    }
    const Edition &edition() const { return editions()[GetParam()]; }

    std::unique_ptr<FPAPI_WBFImageModule> api;
};

// Each operation must send exactly one packet with its own command, data and time-out. Mode 4 goes
// out as the capture-frame command with frame mode 0x00. Passing a context whose time-out is 7
// changes neither what is sent nor the context itself.
TEST_P(ImageCapture, EachOperationSendsItsCommandWithItsOwnTimeOut) {
    struct Case {
        const char *what;
        std::function<uint32_t(FPAPI_WBFImageModule &, void *, void *)> call;
        int command;
        Bytes data;
        uint64_t timeout;
        bool sensorModuleOnly;
    };
    const Case cases[] = {
        {"calibrate", [](FPAPI_WBFImageModule &a, void *h, void *c) { return a.calibrateFP(h, c); },
         SMODULE_INS_CALIBRATE, {}, 5000, false},
        {"abort", [](FPAPI_WBFImageModule &a, void *h, void *c) { return a.abortFP(h, c); }, SMODULE_INS_ABORT, {},
         1000, false},
        {"image 0", [](FPAPI_WBFImageModule &a, void *h, void *c) { size_t n = 0; return a.getSensorImage(h, c, 0, nullptr, &n); },
         SMODULE_INS_SENSOR_IMAGE_0, {}, 60000, false},
        {"image 1", [](FPAPI_WBFImageModule &a, void *h, void *c) { size_t n = 0; return a.getSensorImage(h, c, 1, nullptr, &n); },
         SMODULE_INS_SENSOR_IMAGE_1, {}, 60000, false},
        {"image 2", [](FPAPI_WBFImageModule &a, void *h, void *c) { size_t n = 0; return a.getSensorImage(h, c, 2, nullptr, &n); },
         SMODULE_INS_SENSOR_IMAGE_2, {}, 60000, false},
        {"image 4", [](FPAPI_WBFImageModule &a, void *h, void *c) { size_t n = 0; return a.getSensorImage(h, c, 4, nullptr, &n); },
         SMODULE_INS_CAPTURE_FRAME, {0x00}, 60000, true},
    };
    // Every command answers status 0 with 40 bytes seeded by its own byte, so the length-only
    // image calls in the cases succeed.
    for (const unsigned char command : {SMODULE_INS_CALIBRATE, SMODULE_INS_ABORT, SMODULE_INS_SENSOR_IMAGE_0,
                                        SMODULE_INS_SENSOR_IMAGE_1, SMODULE_INS_SENSOR_IMAGE_2,
                                        SMODULE_INS_CAPTURE_FRAME})
        scripted().setReply(command, {0, pattern(40, command)});

    // A caller's context with a time-out of its own: the operations use a copy with theirs.
    _cosDeviceContext caller{};
    caller.timeoutValid = 1;
    caller.timeout = 7;
    for (const Case &c : cases) {
        // MOS refuses mode 4 without sending anything, as the next test checks.
        if (c.sensorModuleOnly && !edition().sensorModule) continue;
        // Each case runs twice, with no context and with the caller's, and the sent time-out must
        // be the same both times.
        for (void *context : {static_cast<void *>(nullptr), static_cast<void *>(&caller)}) {
            // The log is cleared so that the size check below counts only this call's packets.
            scripted().clearTraffic();
            ASSERT_EQ(COSAPI_OK, c.call(*api, h(), context)) << c.what;
            const auto sent = writes();
            ASSERT_EQ(1u, sent.size()) << c.what;
            EXPECT_EQ(c.command, sent[0].command) << c.what;
            EXPECT_EQ(c.data, sent[0].data) << c.what;
            EXPECT_TRUE(sent[0].timeoutValid) << c.what;
            EXPECT_EQ(c.timeout, sent[0].timeout) << c.what;
            // No channel key is active in this fixture, so every packet goes out in the clear.
            EXPECT_FALSE(sent[0].enciphered) << c.what;
        }
    }
    EXPECT_EQ(7u, caller.timeout) << "the caller's context is left alone";
}

// Mode 4 is refused only where the edition has no frames. A null length pointer gives ARGUMENTBAD
// even for mode 3, and for mode 4 on MOS, so the argument check comes before the mode check.
TEST_P(ImageCapture, ModesWithoutACommandAndBadArgumentsSendNothing) {
    std::vector<unsigned char> refused = {3, 5, 0xFF};
    if (!edition().sensorModule) refused.push_back(4);
    for (unsigned char mode : refused) {
        size_t length = 100;
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getSensorImage(h(), nullptr, mode, nullptr, &length)) << int(mode);
        EXPECT_EQ(100u, length);
    }
    for (unsigned char mode : {0, 1, 2, 3, 4})
        EXPECT_EQ(COSAPI_ARGUMENTBAD, api->getSensorImage(h(), nullptr, mode, nullptr, nullptr)) << int(mode);
    // Neither kind of refusal reaches the module.
    EXPECT_TRUE(scripted().traffic().empty());
}

// A null buffer returns the length alone. A buffer one byte short gives BUFFER_TOO_SMALL and
// leaves both the buffer and the length untouched. A buffer with room to spare receives the 9000
// bytes and the length is set to 9000.
TEST_P(ImageCapture, ImageHandOver) {
    const Bytes image = pattern(9000, 0x21);
    scripted().setReply(SMODULE_INS_SENSOR_IMAGE_1, {0, image});

    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, api->getSensorImage(h(), nullptr, 1, nullptr, &length));
    EXPECT_EQ(image.size(), length) << "a null buffer gets the length only";

    // All 8999 bytes must still read 0xEE afterwards, so nothing is partly copied.
    Bytes small(image.size() - 1, 0xEE);
    length = small.size();
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api->getSensorImage(h(), nullptr, 1, small.data(), &length));
    EXPECT_EQ(image.size() - 1, length) << "length unchanged";
    EXPECT_EQ(Bytes(image.size() - 1, 0xEE), small);

    Bytes big(image.size() + 10, 0xEE);
    length = big.size();
    ASSERT_EQ(COSAPI_OK, api->getSensorImage(h(), nullptr, 1, big.data(), &length));
    ASSERT_EQ(image.size(), length);
    EXPECT_EQ(image, Bytes(big.begin(), big.begin() + static_cast<long>(length)));

    // An empty image is an image too.
    scripted().setReply(SMODULE_INS_SENSOR_IMAGE_2, {0, {}});
    length = big.size();
    // The buffer offered is 9010 bytes, and an empty reply with status 0 shrinks the length to 0
    // rather than failing.
    ASSERT_EQ(COSAPI_OK, api->getSensorImage(h(), nullptr, 2, big.data(), &length));
    EXPECT_EQ(0u, length);
}

// Each failing status byte is translated through RecvParser_SModule::receiveData2COSRet. The
// assertion guards that the translation is never COSAPI_OK, since otherwise the checks below would
// prove nothing. The 20 data bytes that come with the failing status must not reach the buffer.
TEST_P(ImageCapture, ModuleStatusIsMappedAndNothingIsHandedOver) {
    for (unsigned char status : {0xE2, 0xE7, 0xFC}) {
        scripted().setReply(SMODULE_INS_SENSOR_IMAGE_0, {status, pattern(20, 1)});
        scripted().setReply(SMODULE_INS_CALIBRATE, {status, {}});
        scripted().setReply(SMODULE_INS_ABORT, {status, {}});
        const uint32_t expected = RecvParser_SModule::receiveData2COSRet(status);
        ASSERT_NE(COSAPI_OK, expected);
        Bytes buffer(64, 0xEE);
        size_t length = buffer.size();
        // The length and all 64 buffer bytes must remain as they were given.
        EXPECT_EQ(expected, api->getSensorImage(h(), nullptr, 0, buffer.data(), &length)) << int(status);
        EXPECT_EQ(64u, length);
        EXPECT_EQ(Bytes(64, 0xEE), buffer);
        EXPECT_EQ(expected, api->calibrateFP(h(), nullptr)) << int(status);
        EXPECT_EQ(expected, api->abortFP(h(), nullptr)) << int(status);
    }
}

// An SM4-CBC key becomes the transport's active parameters, and the scripted module gets the same
// key and IV so that it can read and answer. Both packets must travel enciphered, and the 300-byte
// image must come back deciphered and intact.
TEST_P(ImageCapture, CommandsCarryTheActiveChannelKey) {
    const Bytes key(16, 0x3C), iv(16, 0x5A);
    transport->cryptParam().setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), key.size(), iv.data(),
                                       iv.size());
    transport->setActiveCryptParam(&transport->cryptParam());
    scripted().setChannel(key, iv);
    const Bytes image = pattern(300, 9);
    scripted().setReply(SMODULE_INS_SENSOR_IMAGE_0, {0, image});
    scripted().setReply(SMODULE_INS_CALIBRATE, {0, {}});

    Bytes buffer(400);
    size_t length = buffer.size();
    ASSERT_EQ(COSAPI_OK, api->getSensorImage(h(), nullptr, 0, buffer.data(), &length));
    EXPECT_EQ(image, Bytes(buffer.begin(), buffer.begin() + static_cast<long>(length)));
    ASSERT_EQ(COSAPI_OK, api->calibrateFP(h(), nullptr));
    const auto sent = writes();
    ASSERT_EQ(2u, sent.size());
    for (const Traffic &t : sent) EXPECT_TRUE(t.enciphered);
    // Clears the active parameters before TearDown releases the transport.
    transport->setActiveCryptParam(nullptr);
}

// Enrolment, matching, listing and deletion are refused by every edition. MOS also refuses the
// sensor parameters and leaves the structure as given, so param1 is still 1. None of these calls
// sends anything.
TEST_P(ImageCapture, MatchingAndListsAreNotSupported) {
    _COSAPI_EnrollFPMessage enroll{};
    _COSAPI_VerifyFPMessage verify{};
    size_t count = 4;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->enrollFP(h(), nullptr, &enroll));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->verifyFP(h(), nullptr, &verify));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getFPList(h(), nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->deleteFP(h(), nullptr, nullptr, 0));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->enrollImage(h(), nullptr));
    if (!edition().sensorModule) {
        _COSAPI_FPSensorParam param{1, 2, 3};
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->setFPSensorParam(h(), nullptr, &param));
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api->getFPSensorParam(h(), nullptr, &param));
        EXPECT_EQ(1u, param.param1);
    }
    EXPECT_TRUE(scripted().traffic().empty());
}

// With no transport, BASEAPI_INVALID is returned even for a null length and for the unsupported
// mode 3. The transport check therefore comes before both the argument check and the mode check.
TEST_P(ImageCapture, MissingTransportComesFirst) {
    std::unique_ptr<FPAPI_WBFImageModule> orphan(edition().make(nullptr));
    size_t length = 0;
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan->calibrateFP(h(), nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan->abortFP(h(), nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan->getSensorImage(h(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan->getSensorImage(h(), nullptr, 3, nullptr, &length));
    EXPECT_TRUE(scripted().traffic().empty());
}

// All four editions are covered, and each test name ends in the edition's name.
INSTANTIATE_TEST_SUITE_P(Editions, ImageCapture, ::testing::Range<size_t>(0, 4),
                         [](const ::testing::TestParamInfo<size_t> &info) { return editions()[info.param].name; });

// ---- frames and sensor parameters (MOH96, MOH160, MOH) -----------------------------

class SensorModule : public ImageCaptureBase, public ::testing::WithParamInterface<size_t> {
protected:
    // The cast holds only for indices 0..2, the sensor-module editions, which is why this suite's
    // range stops at 3.
    void SetUp() override {
        ImageCaptureBase::SetUp();
        api.reset(static_cast<FPAPI_WBFImageSensorModule *>(editions()[GetParam()].make(transport.get())));
    }
    void TearDown() override {
        api.reset();
        ImageCaptureBase::TearDown();
    }

    std::unique_ptr<FPAPI_WBFImageSensorModule> api;
};

// Unlike getSensorImage mode 4, captureFrame sends the caller's own mode byte and a 4000 ms
// time-out.
TEST_P(SensorModule, CaptureFrameSendsTheCallersModeAndWaitsFourSeconds) {
    const Bytes frame = pattern(1200, 0x44);
    scripted().setReply(SMODULE_INS_CAPTURE_FRAME, {0, frame});
    Bytes buffer(2000, 0);
    size_t length = buffer.size();
    ASSERT_EQ(COSAPI_OK, api->captureFrame(h(), nullptr, 4, buffer.data(), &length));
    EXPECT_EQ(frame, Bytes(buffer.begin(), buffer.begin() + static_cast<long>(length)));
    auto sent = writes();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(SMODULE_INS_CAPTURE_FRAME, sent[0].command);
    EXPECT_EQ(Bytes{0x04}, sent[0].data);
    EXPECT_TRUE(sent[0].timeoutValid);
    EXPECT_EQ(4000u, sent[0].timeout);

    length = 10;
    // A 10-byte buffer for the 1200-byte frame is refused and the length stays 10.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, api->captureFrame(h(), nullptr, 1, buffer.data(), &length));
    EXPECT_EQ(10u, length);
    scripted().setReply(SMODULE_INS_CAPTURE_FRAME, {0xE7, frame});
    length = buffer.size();
    // A failing status is returned as mapped even when only the length is asked for, and the
    // length stays 2000.
    EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(0xE7), api->captureFrame(h(), nullptr, 1, nullptr, &length));
    EXPECT_EQ(buffer.size(), length);

    scripted().clearTraffic();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->captureFrame(h(), nullptr, 4, buffer.data(), nullptr));
    EXPECT_TRUE(scripted().traffic().empty());
    // captureFrame with no transport returns BASEAPI_INVALID even though the length pointer is
    // null.
    FPAPI_WBFMOHFPModule orphan(nullptr, 0);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.captureFrame(h(), nullptr, 4, nullptr, nullptr));
}

// Only the low byte of each value is sent, padded with zeros to 16 bytes. For example, 0x1234
// gives 0x34, 7 gives 0x07 and 300 (0x12C) gives 0x2C. A caller's context goes out as given, with
// its time-out of 777, and no context means no time-out at all.
TEST_P(SensorModule, SetSensorParamSendsTheLowBytesThenZerosInTheCallersContext) {
    scripted().setReply(SMODULE_INS_SET_SENSOR_CONFIG, {0, {}});
    const _COSAPI_FPSensorParam param{0x1234, 7, 300};
    _cosDeviceContext caller{};
    caller.timeoutValid = 1;
    caller.timeout = 777;
    ASSERT_EQ(COSAPI_OK, api->setFPSensorParam(h(), &caller, &param));
    ASSERT_EQ(COSAPI_OK, api->setFPSensorParam(h(), nullptr, &param));
    Bytes expected = {0x34, 0x07, 0x2C};
    expected.resize(16, 0x00);
    const auto sent = writes();
    ASSERT_EQ(2u, sent.size());
    for (const Traffic &t : sent) {
        EXPECT_EQ(SMODULE_INS_SET_SENSOR_CONFIG, t.command);
        EXPECT_EQ(expected, t.data);
    }
    EXPECT_TRUE(sent[0].timeoutValid);
    EXPECT_EQ(777u, sent[0].timeout) << "the caller's context as it is";
    EXPECT_FALSE(sent[1].timeoutValid) << "no time-out of its own";

    scripted().setReply(SMODULE_INS_SET_SENSOR_CONFIG, {0xE2, {}});
    EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(0xE2), api->setFPSensorParam(h(), nullptr, &param));
    scripted().clearTraffic();
    // A null parameter structure is refused before anything is sent.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->setFPSensorParam(h(), nullptr, nullptr));
    EXPECT_TRUE(scripted().traffic().empty());
}

// On success each field takes one of the reply's first three bytes, and any bytes after these are
// ignored. Fewer than three bytes, or a failing status, leaves all three fields as given.
TEST_P(SensorModule, GetSensorParamReadsThreeBytes) {
    struct Case {
        const char *what;
        Reply reply;
        uint32_t result;
        _COSAPI_FPSensorParam after;
    };
    const _COSAPI_FPSensorParam untouched{0xAAAA, 0xBBBB, 0xCCCC};
    const uint32_t moduleError = RecvParser_SModule::receiveData2COSRet(0xE2);
    const Case cases[] = {
        {"three bytes", {0, {0x81, 0x07, 0xFF}}, COSAPI_OK, {0x81, 0x07, 0xFF}},
        {"sixteen bytes", {0, {0x10, 0x20, 0x30, 0x40, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}}, COSAPI_OK,
         {0x10, 0x20, 0x30}},
        {"two bytes", {0, {0x10, 0x20}}, COSAPI_RECEIVE_DATA_INVALID, untouched},
        {"no bytes", {0, {}}, COSAPI_RECEIVE_DATA_INVALID, untouched},
        {"module error", {0xE2, {1, 2, 3}}, moduleError, untouched},
    };
    for (const Case &c : cases) {
        scripted().setReply(SMODULE_INS_GET_SENSOR_CONFIG, c.reply);
        _COSAPI_FPSensorParam param = untouched;
        EXPECT_EQ(c.result, api->getFPSensorParam(h(), nullptr, &param)) << c.what;
        EXPECT_EQ(c.after.param1, param.param1) << c.what;
        EXPECT_EQ(c.after.param2, param.param2) << c.what;
        EXPECT_EQ(c.after.param3, param.param3) << c.what;
    }
    // Every read request carries no data and no time-out of its own.
    for (const Traffic &t : writes()) {
        EXPECT_EQ(SMODULE_INS_GET_SENSOR_CONFIG, t.command);
        EXPECT_TRUE(t.data.empty());
        EXPECT_FALSE(t.timeoutValid);
    }
    scripted().clearTraffic();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api->getFPSensorParam(h(), nullptr, nullptr));
    EXPECT_TRUE(scripted().traffic().empty());
}

// Only the three sensor-module editions, the first three entries of editions().
INSTANTIATE_TEST_SUITE_P(Editions, SensorModule, ::testing::Range<size_t>(0, 3),
                         [](const ::testing::TestParamInfo<size_t> &info) { return editions()[info.param].name; });

}  // namespace
