// The match-on-host G3 module on the emulated USB module with raw captures and
// the stand-in algorithm kit, connected through the facade.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/api/fingerprint/moh/FPAPI_WBFMOHG3FPModule.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/api/fingerprint/storage/ScratchDir.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/RawCaptureCommands.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/COSAPI/api/fingerprint/OwnedFPRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bvtest::modeOf;
using bvtest::readBytes;
using bvtest::ScratchDir;
using bvtest::writeBytes;

// The command logged whenever the class aborts the module operation; tests count it to tell ended
// sessions from ones that go on.
constexpr uint8_t kAbort = 0xF2;

using Record = fptest::OwnedFPRecord;

// The next call of a stand-in kit function answers `result`.
void forceKitResult(const char *function, int result) {
    // dlopen on a path that is already loaded returns the library the kit loader opened, so the
    // forced result reaches the instance the module uses. dlclose only drops this extra reference.
    void *library = ::dlopen(BV_ALGOKIT_STANDIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library);
    using Force = void (*)(const char *, int);
    auto force = reinterpret_cast<Force>(::dlsym(library, "standin_force_result"));
    ASSERT_NE(nullptr, force);
    force(function, result);
    ::dlclose(library);
}

// One G3 edition as the Cores build it.
struct Edition {
    _COSAPI_COSTYPE cos;
    const char *sensor;
    uint32_t sensorType;
    size_t images;
    unsigned rawWidth, rawHeight;
    size_t cropWidth, cropHeight, targetWidth, targetHeight;
    uint8_t transpose, resample, crop;

    // Builds a module object with the edition's geometry over the given transport. Several objects
    // may share one transport, as FailedKitStartLeavesNoSessionBehind does.
    std::unique_ptr<FPAPI_WBFMOHG3FPModule> make(BaseAPIEx_WBFKey *transport) const {
        return std::make_unique<FPAPI_WBFMOHG3FPModule>(transport, sensor, sensorType, images, rawWidth, rawHeight,
                                                        cropWidth, cropHeight, targetWidth, targetHeight, transpose,
                                                        resample, crop);
    }
};
// The first two editions reduce their raw capture to 57 x 46 through transposition and resampling,
// and the second also crops first. The third edition hands its 120 x 25 image to the kit as it
// comes.
const Edition kET520Six{167, "ET520", 19, 6, 64, 80, 0, 0, 57, 46, 1, 1, 0};
const Edition kET520Cropped{181, "ET520", 19, 12, 96, 112, 86, 107, 57, 46, 1, 1, 1};
const Edition kET528{158, "ET528", 29, 20, 120, 25, 0, 0, 120, 25, 0, 0, 0};

class G3ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The emulated USB module only works under the umockdev preload; without it, every test
        // stops here.
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        // All stores point into the scratch folder, so each test starts with no templates, no
        // decision block and no image dumps.
        cosapi::storage::setTemplateFolder(dir.at("fingers/"));
        cosapi::storage::setAlgorithmFolder(dir.at("alg/"));
        cosapi::storage::setImageDumpFolder(dir.at("bmp/"));
        cosapi::storage::setAlgoKitPath(BV_ALGOKIT_STANDIN);
    }
    void TearDown() override {
        // The module object is destroyed before the connection it talks through is closed, and the
        // emulated module only after the disconnect.
        owned.reset();
        if (context) {
            EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
        }
        module.reset();
        cosapi::storage::resetSettings();
    }
    void plug(const Edition &edition = kET520Six) {
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        bvemu::ModuleConfig config;
        config.name = "g3";
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8053;
        config.recordTable = false;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
        // The emulated module answers raw captures at this edition's raw size;
        // ShortImageAnswerIsRefused replaces that answer with a short one.
        bvemu::installRawCaptureCommands(*module, {edition.rawWidth, edition.rawHeight});
        edition_ = edition;
        // The G3 COS types name no registered device: the module is reached
        // through a connection of another USB module kind, with a transport of
        // the G3 Cores' own (no pause).
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = 200;
        std::snprintf(e.devName, sizeof(e.devName), "%s", module->deviceName().c_str());
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
        transport = std::make_unique<BaseAPIEx_WBFKey>(0);
        owned = edition.make(transport.get());
        // fp only borrows the object held by owned; both become invalid when TearDown or
        // OtherEditionsEnrolAndVerify resets owned.
        fp = owned.get();
    }
    void *handle() const { return context->deviceHandle; }
    void press(const std::string &finger, size_t times = 1) {
        // Each call queues good-press events; the module uses up one per capture.
        for (size_t i = 0; i < times; ++i) module->pushFinger({bvemu::FingerEventKind::GoodPress, finger});
    }
    void event(bvemu::FingerEventKind kind) { module->pushFinger({kind, ""}); }
    std::vector<int> commands() const {
        std::vector<int> out;
        for (const auto &c : module->commandLog()) out.push_back(c.command);
        return out;
    }
    size_t countOf(int command) const {
        size_t n = 0;
        // Counts over the whole command log since the last clearCommandLog.
        for (int c : commands()) n += c == command;
        return n;
    }
    uint32_t startEnroll(uint64_t index) {
        _COSAPI_EnrollFPMessage message{};
        COSAPI_InitFPRecord_Index(&message.record, index);
        return fp->enrollFP(handle(), nullptr, &message);
    }
    uint32_t pollEnroll(_COSAPI_FPRecord *record = nullptr) {
        return fp->getEnrollFPState(handle(), nullptr, nullptr, record);
    }
    // A whole enrolment of `finger` at `index`.
    void enrol(uint64_t index, const std::string &finger) {
        ASSERT_EQ(COSAPI_OK, startEnroll(index));
        press(finger, edition_.images);
        uint32_t rc = COSAPI_DEV_FP_GOOD_FINGER;
        // Polling stops at the first code other than GOOD_FINGER, and that code must be COSAPI_OK.
        // With 6 images, polls 1 to 5 give GOOD_FINGER and poll 6 gives OK, so the kit must finish
        // on exactly the edition's image count.
        for (size_t i = 0; i < edition_.images && rc == COSAPI_DEV_FP_GOOD_FINGER; ++i) rc = pollEnroll();
        ASSERT_EQ(COSAPI_OK, rc) << std::hex << rc;
    }
    uint32_t verifyList(const std::vector<_COSAPI_FPRecord> &list) {
        _COSAPI_VerifyFPMessage message{};
        message.kind = VERIFY_MSG_LIST;
        // The message points at the caller's records rather than holding copies.
        message.candidates.list = list.data();
        message.candidates.count = list.size();
        return fp->verifyFP(handle(), nullptr, &message);
    }
    uint32_t verifyRange(uint64_t first, uint64_t count) {
        _COSAPI_VerifyFPMessage message{};
        message.kind = VERIFY_MSG_SINGLE;
        COSAPI_InitFPRecord_Index(&message.record, first);
        // A range is a first index and a count: verifyRange(1, 3) covers indexes 1, 2 and 3, as
        // TemplateUpdatedByTheKitIsRewritten shows.
        message.rangeCount = count;
        return fp->verifyFP(handle(), nullptr, &message);
    }
    // Lets the module report waiting once, so that the next press is matched.
    void fingerCleared() {
        size_t count = 1;
        // With no event queued, the poll answers waiting. Only a press that comes after the class
        // has seen the module waiting is matched, as FingerOnTheSensorBeforeWaitingIsNotMatched
        // shows.
        ASSERT_EQ(COSAPI_DEV_WAITING, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    }
    std::string templateFile(uint64_t index) const {
        char name[16];
        // The file name is the index as eight zero-padded decimal digits, so index 3 gives
        // "00000003".
        std::snprintf(name, sizeof name, "%08llu", static_cast<unsigned long long>(index));
        return dir.at("fingers/") + name;
    }
    // The decision block sits in a folder named after the sensor, so the third edition writes a
    // separate file.
    std::string decisionFile() const { return dir.at("alg/") + "/ET520/dec_data.bin"; }

    ScratchDir dir;
    std::unique_ptr<bvemu::FingerModule> module;
    Edition edition_ = kET520Six;
    _COSAPIContext *context = nullptr;
    std::unique_ptr<BaseAPIEx_WBFKey> transport;
    std::unique_ptr<FPAPI_WBFMOHG3FPModule> owned;
    FPAPI_WBFMOHG3FPModule *fp = nullptr;
};

// ---- enrolment -----------------------------------------------------------------------

TEST_F(G3ModuleTest, EnrolmentTakesImagesUntilDoneThenStoresTemplateAndDecisionData) {
    plug();
    ASSERT_EQ(COSAPI_OK, startEnroll(3));
    // The kit session already exists once enrollFP returns, before any image has been taken.
    EXPECT_TRUE(fp->kitReady());
    press("7", kET520Six.images);
    // Every image except the last is answered GOOD_FINGER, with no abort.
    for (size_t i = 0; i + 1 < kET520Six.images; ++i) {
        EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, pollEnroll()) << i;
        EXPECT_EQ(0u, countOf(kAbort)) << "an image the kit takes does not abort";
    }
    // readBytes gives an empty vector for a file that does not exist.
    EXPECT_FALSE(readBytes(templateFile(3)).size()) << "no template before the kit is done";
    // A data record given for the result becomes the index record (its bytes released).
    Record result = Record::data({0xAA, 0xBB, 0xCC});
    ASSERT_EQ(COSAPI_OK, pollEnroll(&result.r));
    EXPECT_EQ(FP_DATA_INDEX, result.r.dataType);
    EXPECT_EQ(3u, result.r.index);

    // 0x20 [01], one 0x21 per image, then the abort that ends every final poll.
    const auto log = module->commandLog();
    // The expected log is one 0x20 start, then one 0x21 per image, then the abort: 8 commands for
    // 6 images.
    ASSERT_EQ(2 + kET520Six.images, log.size());
    EXPECT_EQ(0x20, log[0].command);
    EXPECT_EQ(Bytes{0x01}, log[0].data);
    for (size_t i = 1; i <= kET520Six.images; ++i) EXPECT_EQ(0x21, log[i].command);
    EXPECT_EQ(kAbort, log.back().command);
    // Completion ends both the kit session and the enrol context.
    EXPECT_FALSE(fp->kitReady());
    EXPECT_FALSE(fp->enrolContextOpen());

    // The template file is the enciphered record (format word 2 in clear), private.
    const Bytes file = readBytes(templateFile(3));
    // A 4-byte format word followed by more than 292 bytes of record.
    ASSERT_GT(file.size(), 4 + 292u);
    EXPECT_EQ((Bytes{2, 0, 0, 0}), Bytes(file.begin(), file.begin() + 4));
    EXPECT_EQ(0600u, modeOf(templateFile(3)));
    // The kit's decision block was updated by the session's end and saved.
    const Bytes decision = readBytes(decisionFile());
    ASSERT_EQ(64u, decision.size());
    EXPECT_EQ(1, decision[0]);
    EXPECT_EQ(0600u, modeOf(decisionFile()));

    _COSAPI_FPRecord list[2];
    size_t count = 2;
    // count goes in as the capacity of list and comes back as the number of records.
    ASSERT_EQ(COSAPI_OK, fp->getFPList(handle(), nullptr, list, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(3u, list[0].index);
}

TEST_F(G3ModuleTest, EnrolmentPollKeepsGoingOnIntermediateCodesAndEndsOnOthers) {
    plug();
    struct Case {
        bvemu::FingerEventKind kind;
        uint32_t expected;
        bool ends;
    };
    // Every code except the timeout keeps the session and the kit open; only the timeout aborts
    // and closes them.
    const Case cases[] = {
        {bvemu::FingerEventKind::NoFinger, COSAPI_DEV_FP_NO_FINGER, false},
        {bvemu::FingerEventKind::BadImage, COSAPI_DEV_FP_BAD_IMAGE, false},
        {bvemu::FingerEventKind::Partial, COSAPI_DEV_FP_NOT_FULL_FINGER, false},
        {bvemu::FingerEventKind::Lifted, COSAPI_DEV_FP_WAIT_FINGEROFF, false},
        {bvemu::FingerEventKind::Redundant, COSAPI_DEV_FP_REDUNDANT, false},  // the kit sees the same image again
        {bvemu::FingerEventKind::Timeout, COSAPI_DEV_TIMEOUT, true},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(COSAPI_OK, startEnroll(1));
        press("4");
        ASSERT_EQ(COSAPI_DEV_FP_GOOD_FINGER, pollEnroll());
        // The one queued press has been used up, so the next poll only sees waiting.
        EXPECT_EQ(COSAPI_DEV_WAITING, pollEnroll()) << "nothing on the sensor yet";
        // The log is cleared so that countOf sees only the abort, if any, of the poll under test.
        module->clearCommandLog();
        event(c.kind);
        EXPECT_EQ(c.expected, pollEnroll()) << static_cast<int>(c.kind);
        EXPECT_EQ(c.ends ? 1u : 0u, countOf(kAbort)) << static_cast<int>(c.kind);
        EXPECT_EQ(!c.ends, fp->kitReady()) << static_cast<int>(c.kind);
        // Each case aborts, so the next startEnroll finds the kit free.
        ASSERT_EQ(COSAPI_OK, fp->abortFP(handle(), nullptr));
    }
}

TEST_F(G3ModuleTest, KitFailureAbortsAndClosesTheSession) {
    plug();
    ASSERT_EQ(COSAPI_OK, startEnroll(2));
    press("4", 2);
    ASSERT_EQ(COSAPI_DEV_FP_GOOD_FINGER, pollEnroll());
    module->clearCommandLog();
    // The second image's enroll_ex call is forced to fail. The poll turns this into
    // COSAPI_DEV_FP_COMMON_ERROR: one capture, then the abort.
    forceKitResult("enroll_ex", 104);
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, pollEnroll());
    EXPECT_EQ((std::vector<int>{0x21, kAbort}), commands());
    EXPECT_FALSE(fp->kitReady());
    EXPECT_FALSE(fp->enrolContextOpen());
    // The decision file is only written when a session ends normally.
    EXPECT_TRUE(readBytes(decisionFile()).empty()) << "an aborted session saves no decision data";

    // The session is gone: the next poll fetches nothing and aborts again.
    module->clearCommandLog();
    // Once the session is gone, the poll sends only the abort and answers
    // COSAPI_DEV_STATE_INVALID.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, pollEnroll());
    EXPECT_EQ((std::vector<int>{kAbort}), commands());
}

TEST_F(G3ModuleTest, FailedKitStartLeavesNoSessionBehind) {
    plug();
    // The kit's session opens, then its weight table is refused: the session
    // must be closed again, or the kit (one session at a time) refuses the next start.
    ASSERT_EQ(COSAPI_OK, startEnroll(1));
    // The first start and its abort show the kit is free before the table load is forced to fail,
    // and that failure is reported as COSAPI_ARGUMENTBAD.
    ASSERT_EQ(COSAPI_OK, fp->abortFP(handle(), nullptr));
    forceKitResult("g3api_load_table", -1028);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, startEnroll(1));
    EXPECT_FALSE(fp->kitReady());
    testing::internal::CaptureStderr();
    EXPECT_EQ(COSAPI_OK, startEnroll(1));
    // An empty stderr shows the failed start left no session behind that could refuse this one.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(fp->kitReady());

    // A second module object finds the kit taken while the first holds it.
    auto second = kET520Six.make(transport.get());
    _COSAPI_EnrollFPMessage message{};
    COSAPI_InitFPRecord_Index(&message.record, 2);
    testing::internal::CaptureStderr();
    // While the first object holds the kit session, the second object's start is refused with
    // COSAPI_DEV_STATE_INVALID, and the refusal is named on stderr.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, second->enrollFP(handle(), nullptr, &message));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("second session was refused"));
    EXPECT_FALSE(second->kitReady());
}

TEST_F(G3ModuleTest, PollAfterAbortIsRefusedWithoutFetchingAnImage) {
    plug();
    ASSERT_EQ(COSAPI_OK, startEnroll(2));
    ASSERT_EQ(COSAPI_OK, fp->abortFP(handle(), nullptr));
    EXPECT_FALSE(fp->kitReady());
    press("4");
    module->clearCommandLog();
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, pollEnroll());
    // After an abort the poll sends only the abort and takes no capture, so the queued press is
    // still pending.
    EXPECT_EQ((std::vector<int>{kAbort}), commands());
    EXPECT_EQ(1u, module->fingersPending());
}

TEST_F(G3ModuleTest, EnrolStartRefusalsSendNothing) {
    plug();
    _COSAPI_EnrollFPMessage message{};
    const Bytes id = {1, 2, 3};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&message.record, id.data(), id.size()));
    // A data record cannot be an enrolment target, and a null message is refused as well; neither
    // sends a command.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->enrollFP(handle(), nullptr, &message));
    COSAPI_FreeFPRecord(&message.record);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->enrollFP(handle(), nullptr, nullptr));
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(fp->kitReady());

    // No kit on the machine: not supported, nothing sent either.
    cosapi::storage::setAlgoKitPath(dir.at("no-kit.so"));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, startEnroll(1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, verifyRange(1, 1));
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(0u, fp->candidateCount());
}

TEST_F(G3ModuleTest, DecisionFileOfAnotherSizeStopsEveryKitStart) {
    plug();
    ASSERT_EQ(COSAPI_OK, LocalStorage::mkdirs((dir.at("alg/") + "/ET520/").c_str()));
    // A 63-byte decision block is refused with COSAPI_IN_DATA_INVALID at every kit start, before
    // any command is sent.
    writeBytes(decisionFile(), Bytes(63, 0x11));
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, startEnroll(1));
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, verifyRange(1, 1));
    EXPECT_FALSE(fp->kitReady());
    EXPECT_TRUE(commands().empty());
}

TEST_F(G3ModuleTest, ShortImageAnswerIsRefused) {
    plug();
    // A module that answers one byte less than the raw 64 x 80 image.
    module->addCommand(bvemu::kGetImage, [](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.data = bvemu::rawFingerImage(64, 80, 4, 0);
        // 64 x 80 is 5120 bytes; popping one leaves 5119.
        reply.data.pop_back();
        return reply;
    });
    ASSERT_EQ(COSAPI_OK, startEnroll(1));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, pollEnroll());
    EXPECT_EQ(1u, countOf(kAbort));
    EXPECT_FALSE(fp->kitReady());
    size_t length = 0;
    module->clearCommandLog();
    // With no image kept, mode 1 asks the module for its image with command 0x44.
    EXPECT_EQ(COSAPI_OK, fp->getSensorImage(handle(), nullptr, 1, nullptr, &length));
    EXPECT_EQ((std::vector<int>{0x44}), commands()) << "a refused image is not kept";

    ASSERT_EQ(COSAPI_OK, verifyRange(1, 1));
    module->clearCommandLog();
    size_t count = 1;
    // In verification too, a short capture ends in the abort and drops the candidates.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ((std::vector<int>{0x21, kAbort}), commands());
    EXPECT_EQ(0u, fp->candidateCount());
}

TEST_F(G3ModuleTest, KeptEnrolmentImageIsHandedOutOnce) {
    plug();
    ASSERT_EQ(COSAPI_OK, startEnroll(1));
    press("6");
    ASSERT_EQ(COSAPI_DEV_FP_GOOD_FINGER, pollEnroll());
    module->clearCommandLog();
    size_t length = 0;
    ASSERT_EQ(COSAPI_OK, fp->getSensorImage(handle(), nullptr, 1, nullptr, &length));
    // The raw capture is 64 x 80 = 5120 bytes.
    EXPECT_EQ(5120u, length);
    Bytes image(length - 1);
    length = image.size();
    // A buffer one byte short is refused with COSAPI_BUFFER_TOO_SMALL, yet the kept image stays,
    // so the full-size call still needs no command.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp->getSensorImage(handle(), nullptr, 1, image.data(), &length));
    image.resize(5120);
    length = image.size();
    ASSERT_EQ(COSAPI_OK, fp->getSensorImage(handle(), nullptr, 1, image.data(), &length));
    EXPECT_EQ(bvemu::rawFingerImage(64, 80, 6, 0), image) << "the raw image as the module sent it";
    EXPECT_TRUE(commands().empty());
    // Handed out: the next call reads the module's image 1.
    length = 0;
    // Once the image has been handed out, mode 1 asks the module again with 0x44.
    ASSERT_EQ(COSAPI_OK, fp->getSensorImage(handle(), nullptr, 1, nullptr, &length));
    EXPECT_EQ((std::vector<int>{0x44}), commands());
}

// ---- verification ---------------------------------------------------------------------

TEST_F(G3ModuleTest, ThreeCandidatesTwoMatchingIntoOneResult) {
    plug();
    enrol(1, "5");
    enrol(2, "9");
    enrol(3, "5");
    std::vector<_COSAPI_FPRecord> list(3);
    for (uint64_t i = 0; i < 3; ++i) COSAPI_InitFPRecord_Index(&list[i], i + 1);
    ASSERT_EQ(COSAPI_OK, verifyList(list));
    EXPECT_EQ(3u, fp->candidateCount());
    fingerCleared();
    press("5");
    module->clearCommandLog();
    _COSAPI_VerifyFPResult result{};
    COSAPI_InitVerifyFPResult(&result);
    result.detail = 77;
    size_t count = 1;
    ASSERT_EQ(COSAPI_OK, fp->getVerifyFPState(handle(), nullptr, nullptr, &result, &count));
    // Indexes 1 and 3 both hold finger "5", so two of the three candidates match; with one result
    // slot, count still reports 2.
    EXPECT_EQ(2u, count) << "every match counts, also beyond the capacity";
    EXPECT_EQ(FP_DATA_INDEX, result.record.dataType);
    EXPECT_EQ(1u, result.record.index) << "the first match in list order";
    // detail was preset to 77 so that this check shows the class writes it.
    EXPECT_EQ(0u, result.detail);
    // One capture is taken for all three candidates, then the abort ends the verification.
    EXPECT_EQ((std::vector<int>{0x21, kAbort}), commands());
    EXPECT_EQ(0u, fp->candidateCount());
    EXPECT_FALSE(fp->kitReady());
    COSAPI_FreeVerifyFPResult(&result);
}

TEST_F(G3ModuleTest, FingerOnTheSensorBeforeWaitingIsNotMatched) {
    plug();
    enrol(1, "5");
    ASSERT_EQ(COSAPI_OK, verifyRange(1, 1));
    module->clearCommandLog();
    press("5");
    // The press is queued ahead of the no-finger event, so the first poll uses it before the
    // module has been seen waiting. That press is not matched, and the poll answers waiting.
    event(bvemu::FingerEventKind::NoFinger);
    size_t count = 1;
    EXPECT_EQ(COSAPI_DEV_WAITING, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_DEV_WAITING, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count))
        << "no finger is answered as waiting, but does not count as the module waiting";
    press("5");
    // This press still comes before any real waiting, so it is not matched and nothing aborts.
    EXPECT_EQ(COSAPI_DEV_WAITING, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(0u, countOf(kAbort));
    fingerCleared();
    press("5");
    // After fingerCleared, the next press is matched against index 1.
    EXPECT_EQ(COSAPI_OK, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(1u, count);
}

TEST_F(G3ModuleTest, VerificationEndings) {
    plug();
    enrol(1, "5");
    size_t count = 1;

    // No candidate matches: common error and an abort.
    ASSERT_EQ(COSAPI_OK, verifyRange(1, 1));
    fingerCleared();
    press("8");
    module->clearCommandLog();
    // A finger with no matching template ends in COSAPI_DEV_FP_COMMON_ERROR, after one capture and
    // the abort.
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ((std::vector<int>{0x21, kAbort}), commands());

    // A data record among the candidates ends the matching when it is reached, even after a match.
    std::vector<_COSAPI_FPRecord> list(2);
    COSAPI_InitFPRecord_Index(&list[0], 1);
    const Bytes id = {9, 9};
    ASSERT_EQ(COSAPI_OK, COSAPI_InitFPRecord_Data(&list[1], id.data(), id.size()));
    ASSERT_EQ(COSAPI_OK, verifyList(list));
    COSAPI_FreeFPRecord(&list[1]);
    fingerCleared();
    press("5");
    // Index 1 matches first, but reaching the data record still turns the whole poll into
    // COSAPI_ARGUMENTBAD.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(0u, fp->candidateCount());

    // A candidate without a template file.
    ASSERT_EQ(COSAPI_OK, verifyRange(4, 1));
    fingerCleared();
    press("5");
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));

    // Polls without a verification, and the caller's errors.
    module->clearCommandLog();
    // With no verification running, the poll sends only the abort.
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ((std::vector<int>{kAbort}), commands());
    ASSERT_EQ(COSAPI_OK, verifyRange(1, 1));
    // A null count is refused with COSAPI_ARGUMENTBAD and also drops the verification that was
    // started.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, fp->candidateCount());
    _COSAPI_VerifyFPMessage message{};
    // An unknown kind 3 is refused, and so is a list message with no candidates.
    message.kind = 3;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->verifyFP(handle(), nullptr, &message));
    message.kind = VERIFY_MSG_LIST;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->verifyFP(handle(), nullptr, &message));
    EXPECT_EQ(0u, fp->candidateCount());
}

TEST_F(G3ModuleTest, TemplateUpdatedByTheKitIsRewritten) {
    plug();
    // Three templates of the same finger, so one press in a three-index range gives three matches
    // in one session. The third match re-packs the template at index 3.
    for (uint64_t i = 1; i <= 3; ++i) enrol(i, "12");
    const Bytes before = readBytes(templateFile(3));
    ASSERT_EQ(COSAPI_OK, verifyRange(1, 3));
    fingerCleared();
    press("12");
    size_t count = 3;
    ASSERT_EQ(COSAPI_OK, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(3u, count);
    // The stand-in re-packs the template of every third match of a session.
    EXPECT_EQ(before.size(), readBytes(templateFile(3)).size());
    EXPECT_NE(before, readBytes(templateFile(3)));
    EXPECT_EQ(0600u, modeOf(templateFile(3)));
    // The re-packed template still matches.
    ASSERT_EQ(COSAPI_OK, verifyRange(3, 1));
    fingerCleared();
    press("12");
    count = 1;
    EXPECT_EQ(COSAPI_OK, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
}

TEST_F(G3ModuleTest, OtherEditionsEnrolAndVerify) {
    // Each edition gets a fresh module and connection. At the end of each loop they are torn down
    // in TearDown's order, and context is set to null so TearDown does not disconnect again.
    for (const Edition &edition : {kET520Cropped, kET528}) {
        SCOPED_TRACE(edition.cos);
        plug(edition);
        enrol(2, "3");
        ASSERT_EQ(COSAPI_OK, verifyRange(2, 1));
        fingerCleared();
        press("3");
        size_t count = 1;
        EXPECT_EQ(COSAPI_OK, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
        ASSERT_EQ(COSAPI_OK, verifyRange(2, 1));
        fingerCleared();
        press("4");
        EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
        owned.reset();
        ASSERT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
        context = nullptr;
        module.reset();
    }
    EXPECT_EQ(64u, readBytes(dir.at("alg/") + "/ET528/dec_data.bin").size()) << "each sensor has its own block";
}

// ---- lists, deletion, images and parameters -----------------------------------------------

TEST_F(G3ModuleTest, DeletionRemovesFilesAndTheEmptyFolder) {
    plug();
    // A null list with count 0 deletes every template, and succeeds even when nothing is stored.
    EXPECT_EQ(COSAPI_OK, fp->deleteFP(handle(), nullptr, nullptr, 0)) << "nothing stored";
    enrol(1, "1");
    enrol(2, "2");
    enrol(5, "5");
    Record one = Record::index(1);
    EXPECT_EQ(COSAPI_OK, fp->deleteFP(handle(), nullptr, &one.r, 1));
    EXPECT_TRUE(readBytes(templateFile(1)).empty());
    EXPECT_FALSE(readBytes(templateFile(2)).empty());
    EXPECT_EQ(COSAPI_OK, fp->deleteFP(handle(), nullptr, nullptr, 0));
    // A null list asks only for the number of templates; count 9 comes back as 0.
    size_t count = 9;
    EXPECT_EQ(COSAPI_OK, fp->getFPList(handle(), nullptr, nullptr, &count));
    EXPECT_EQ(0u, count);
    // modeOf answers 0xFFFFFFFF for a path that does not exist.
    EXPECT_EQ(0xFFFFFFFFu, modeOf(dir.at("fingers"))) << "the folder goes with its last file";
}

TEST_F(G3ModuleTest, SensorImagesAndParameters) {
    plug();
    Bytes frameData;
    // Replaces the 0x22 command so the test can record its request data and answer 300 bytes.
    module->addCommand(0x22, [&frameData](bvemu::CommandContext &, const std::vector<uint8_t> &data) {
        frameData = data;
        bvemu::ModuleReply reply;
        reply.data = Bytes(300, 0x5A);
        return reply;
    });
    struct Case {
        unsigned char mode;
        int command;
        size_t length;
    };
    // Modes 0, 1, 2 and 4 map to commands 0x43, 0x44, 0x45 and 0x22. Each of the three calls (size
    // query, short buffer, full buffer) sends the command again, so these modes keep nothing
    // between calls.
    for (const Case &c : {Case{0, 0x43, 160 * 160}, Case{1, 0x44, 96 * 96}, Case{2, 0x45, 64 * 48}, Case{4, 0x22, 300}}) {
        module->clearCommandLog();
        size_t length = 0;
        ASSERT_EQ(COSAPI_OK, fp->getSensorImage(handle(), nullptr, c.mode, nullptr, &length)) << int(c.mode);
        EXPECT_EQ(c.length, length);
        Bytes image(c.length - 1);
        length = image.size();
        EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, fp->getSensorImage(handle(), nullptr, c.mode, image.data(), &length));
        image.resize(c.length);
        length = image.size();
        EXPECT_EQ(COSAPI_OK, fp->getSensorImage(handle(), nullptr, c.mode, image.data(), &length));
        EXPECT_EQ((std::vector<int>{c.command, c.command, c.command}), commands());
    }
    // Mode 4 sends one 0x00 byte with its request.
    EXPECT_EQ(Bytes{0x00}, frameData);
    size_t length = 0;
    // Mode 3 is not supported, and a null length is refused as COSAPI_ARGUMENTBAD.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp->getSensorImage(handle(), nullptr, 3, nullptr, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->getSensorImage(handle(), nullptr, 0, nullptr, nullptr));

    Bytes written;
    Bytes answer = {0x11, 0x22};
    module->addCommand(0x47, [&written](bvemu::CommandContext &, const std::vector<uint8_t> &data) {
        written = data;
        return bvemu::ModuleReply{};
    });
    module->addCommand(0x46, [&answer](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.data = answer;
        return reply;
    });
    const _COSAPI_FPSensorParam set = {0x1234, 0x56, 0xFF01};
    ASSERT_EQ(COSAPI_OK, fp->setFPSensorParam(handle(), nullptr, &set));
    // The 16-byte payload carries only the low byte of each parameter: 0x1234 becomes 0x34, 0x56
    // stays 0x56 and 0xFF01 becomes 0x01; the rest is zero.
    Bytes expected(16, 0);
    expected[0] = 0x34;
    expected[1] = 0x56;
    expected[2] = 0x01;
    EXPECT_EQ(expected, written);
    _COSAPI_FPSensorParam got = {7, 7, 7};
    // A two-byte answer is refused; a four-byte answer yields its first three bytes as the three
    // parameters.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, fp->getFPSensorParam(handle(), nullptr, &got));
    answer = {0x11, 0x22, 0xF3, 0x44};
    ASSERT_EQ(COSAPI_OK, fp->getFPSensorParam(handle(), nullptr, &got));
    EXPECT_EQ(0x11u, got.param1);
    EXPECT_EQ(0x22u, got.param2);
    EXPECT_EQ(0xF3u, got.param3);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->getFPSensorParam(handle(), nullptr, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->setFPSensorParam(handle(), nullptr, nullptr));
}

// ---- without a module -----------------------------------------------------------------------

TEST(G3ModuleObject, BothG3CoresBuildIt) {
    // Every listed COS type must build this class as its fingerprint API.
    for (_COSAPI_COSTYPE cos : {146, 147, 158, 167, 181, 242}) {
        COSInstance *instance = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cos, &instance)) << cos;
        std::unique_ptr<COSInstance> owned(instance);
        EXPECT_NE(nullptr, dynamic_cast<FPAPI_WBFMOHG3FPModule *>(instance->m_fpAPI.get())) << cos;
    }
}

TEST(G3ModuleObject, WithoutTransportEveryModuleOperationIsRefused) {
    // Without a transport, every operation that talks to the module answers
    // COSAPI_BASEAPI_INVALID, and the kit is never opened.
    FPAPI_WBFMOHG3FPModule fp(nullptr, "ET520", 19, 6, 64, 80, 0, 0, 57, 46, 1, 1, 0);
    _COSAPI_EnrollFPMessage enrol{};
    COSAPI_InitFPRecord_Index(&enrol.record, 1);
    size_t count = 1;
    _COSAPI_FPSensorParam param{};
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, fp.enrollFP(nullptr, nullptr, &enrol));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, fp.getEnrollFPState(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, fp.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, fp.abortFP(nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, fp.calibrateFP(nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, fp.getSensorImage(nullptr, nullptr, 0, nullptr, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, fp.setFPSensorParam(nullptr, nullptr, &param));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, fp.getFPSensorParam(nullptr, nullptr, &param));
    EXPECT_FALSE(fp.kitReady());
}

TEST(G3ModuleObject, PreprocessingBringsEachEditionToTheKitGeometry) {
    // ET528: nothing to do, the image reaches the kit as it came.
    FPAPI_WBFMOHG3FPModule et528(nullptr, "ET528", 29, 20, 120, 25, 0, 0, 120, 25, 0, 0, 0);
    Bytes image = bvemu::rawFingerImage(120, 25, 3, 1);
    Bytes work = image;
    // workBufferSize grows the buffer so preprocessing can work in place, and the result is read
    // from the front of the buffer.
    work.resize(et528.workBufferSize(image.size()));
    ASSERT_EQ(COSAPI_OK, et528.preProcessImage(1, work.data()));
    EXPECT_EQ(image, Bytes(work.begin(), work.begin() + image.size()));

    // Edition 181: the centred 86 x 107 crop of 96 x 112, transposed, resampled to 57 x 46.
    FPAPI_WBFMOHG3FPModule cropped(nullptr, "ET520", 19, 12, 96, 112, 86, 107, 57, 46, 1, 1, 1);
    Bytes raw(96 * 112, 0);
    // The centred crop starts at column (96 - 86) / 2 = 5 and row (112 - 107) / 2 = 2 under
    // integer division. Only that area is bright, so all 200s in the output show the crop offsets
    // are right.
    for (size_t row = 2; row < 2 + 107; ++row)
        for (size_t col = 5; col < 5 + 86; ++col) raw[row * 96 + col] = 200;  // only the crop is bright
    work = raw;
    work.resize(cropped.workBufferSize(raw.size()));
    ASSERT_EQ(COSAPI_OK, cropped.preProcessImage(0, work.data()));
    for (size_t i = 0; i < 57 * 46; ++i) ASSERT_EQ(200, work[i]) << i;

    EXPECT_EQ(COSAPI_ARGUMENTBAD, cropped.preProcessImage(0, nullptr));
}

TEST(G3ModuleObject, PathsOfTheStores) {
    cosapi::storage::resetSettings();
    char path[LocalStorage::kPathCapacity];
    // After resetSettings the default folders apply. A null image name uses the TMP subfolder, and
    // a 10-byte buffer is too small for the path.
    ASSERT_EQ(COSAPI_OK, FPAPI_WBFMOHG3FPModule::getStoragePath(path, sizeof path));
    EXPECT_STREQ("/etc/bvfingers/biometric-fingerprint-driver-brintavel-k730r/", path);
    ASSERT_EQ(COSAPI_OK, FPAPI_WBFMOHG3FPModule::getBMPSoragePath("enroll", path, sizeof path));
    EXPECT_STREQ("/etc/bvbiometric/enroll/", path);
    ASSERT_EQ(COSAPI_OK, FPAPI_WBFMOHG3FPModule::getBMPSoragePath(nullptr, path, sizeof path));
    EXPECT_STREQ("/etc/bvbiometric//TMP/", path);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI_WBFMOHG3FPModule::getStoragePath(nullptr, 10));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI_WBFMOHG3FPModule::getBMPSoragePath("x", nullptr, 10));
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, FPAPI_WBFMOHG3FPModule::getStoragePath(path, 10));
}

}  // namespace
