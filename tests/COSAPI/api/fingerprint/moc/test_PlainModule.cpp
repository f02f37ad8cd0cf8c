// The plain match-on-chip module (no record table) and its BV212 edition on
// the emulated USB module, connected through the facade.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFBV212MOCFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/PlainModuleCommands.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/COSAPI/api/fingerprint/OwnedFPRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Record = fptest::OwnedFPRecord;

// Fixture for the plain module: each test gets a new emulated module with 16 slots, two presses
// per enrolment and no record table, plus a handler for compare requests. connect() must run
// before context, transport, fp or handle() are used.
class PlainModuleTest : public ::testing::Test {
protected:
    // The emulated module answers as the record-table module's USB device; the
    // plain classes are built over that connection's transport.
    void SetUp() override {
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        bvemu::ModuleConfig config;
        config.name = "plainmoc";
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8051;
        config.capacity = 16;
        // Two presses per enrolment, which is why startEnroll asks for 2 and the tests press each
        // finger twice.
        config.enrollPresses = 2;
        config.recordTable = false;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
        // Registered so that isFPRecordsEqual, which the compare test sees going out as 0xA3, gets
        // real answers from the emulated module.
        module->addCommand(bvemu::kCompareRecords, bvemu::compareRecords);
    }
    void TearDown() override {
        // The API object is released before the connection whose transport it was built over is
        // closed.
        owned.reset();
        if (context) {
            EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
        }
        // Clears the BV212 settings held outside the fixture, so one test's settings do not carry
        // into the next.
        cosapi::bv212::resetSettings();
    }
    void connect(_COSAPI_COSTYPE cos) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        // snprintf cuts an over-long device name to the buffer size and always NUL-terminates it.
        std::snprintf(e.devName, sizeof(e.devName), "%s", module->deviceName().c_str());
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
        // The USB transport of the connection, shared with an object of this class.
        transport = dynamic_cast<BaseAPIEx_WBFKey *>(context->instance->m_baseAPI.get());
        ASSERT_NE(nullptr, transport);
        // The fixture owns the API object; fp is only a non-owning alias that tests and helpers
        // call through.
        owned.reset(new FPAPI_WBFMOCFPModule(transport));
        fp = owned.get();
    }
    void *handle() const { return context->deviceHandle; }
    // Each press queues one GoodPress event, which the module uses on its next finger read.
    void press(const std::string &finger, int times = 1) {
        for (int i = 0; i < times; ++i) module->pushFinger(bvemu::FingerEvent{bvemu::FingerEventKind::GoodPress, finger});
    }
    void enrolledOnModule(uint32_t index, const std::string &finger) {
        // Writes the emulated module's state directly, so the finger counts as enrolled at that
        // index without an enrolment exchange; it overwrites whatever was stored there.
        module->withState([&](bvemu::ModuleState &s) { s.records[index] = finger; });
    }
    std::vector<std::pair<int, Bytes>> commands() const {
        std::vector<std::pair<int, Bytes>> out;
        // Returns a copy, so commands sent later do not change a list a test already holds.
        for (const auto &c : module->commandLog()) out.emplace_back(c.command, c.data);
        return out;
    }
    void allowListVerification() {
        feature.m_verifyList = 1;
        // The feature is a fixture member, so the pointer given to the transport stays valid for
        // the whole test.
        transport->setFeature(&feature);
    }
    uint32_t verifyList(const std::vector<_COSAPI_FPRecord> &list) {
        _COSAPI_VerifyFPMessage message{};
        message.kind = VERIFY_MSG_LIST;
        static const _COSAPI_FPRecord unused{};
        // An empty list still passes a non-null pointer, with count 0; the list test expects that
        // call to send a command with an empty payload.
        message.candidates.list = list.empty() ? &unused : list.data();
        message.candidates.count = list.size();
        return fp->verifyFP(handle(), nullptr, &message);
    }
    // The record kind is always index and presses is always 2; api defaults to the fixture's
    // object.
    uint32_t startEnroll(uint64_t index, FPAPI_WBFMOCFPModule *api = nullptr) {
        _COSAPI_EnrollFPMessage message{};
        COSAPI_InitFPRecord_Index(&message.record, index);
        message.presses = 2;
        return (api ? api : fp)->enrollFP(handle(), nullptr, &message);
    }
    uint32_t pollEnroll(_COSAPI_FPRecord *record, FPAPI_WBFMOCFPModule *api = nullptr) {
        // Waiting and good-finger answers mean the enrolment is still running. There is no delay
        // between polls, so the presses must already be queued; after 20 such answers the helper
        // gives DEV_TIMEOUT.
        for (int i = 0; i < 20; ++i) {
            const uint32_t rc = (api ? api : fp)->getEnrollFPState(handle(), nullptr, nullptr, record);
            if (rc != COSAPI_DEV_WAITING && rc != COSAPI_DEV_FP_GOOD_FINGER) return rc;
        }
        return COSAPI_DEV_TIMEOUT;
    }

    std::unique_ptr<bvemu::FingerModule> module;
    _COSAPIContext *context = nullptr;
    std::unique_ptr<FPAPI_WBFMOCFPModule> owned;
    FPAPI_WBFMOCFPModule *fp = nullptr;
    BaseAPIEx_WBFKey *transport = nullptr;
    COSFeature_FPModule feature;
};

TEST_F(PlainModuleTest, EnrolmentReportsAnIndexRecordWhateverTheKindGiven) {
    connect(198);
    ASSERT_EQ(COSAPI_OK, startEnroll(5));
    press("thumb", 2);
    // It starts as a data record, so the checks below show completion replaces it with an index
    // record.
    Record result = Record::data({0x00, 0x07, 0xAA, 0xBB});
    EXPECT_EQ(COSAPI_OK, pollEnroll(&result.r));
    EXPECT_EQ(FP_DATA_INDEX, result.r.dataType);
    EXPECT_EQ(5u, result.r.index);
    // Nothing goes to a record table on completion.
    for (const auto &c : commands()) EXPECT_TRUE(c.first != 0xA5 && c.first != 0xA6) << c.first;

    _COSAPI_FPRecord list[4];
    for (auto &r : list) COSAPI_InitFPRecord(&r);
    // count goes in as the capacity of list, 4, and comes back as the number of records filled, 1.
    size_t count = 4;
    ASSERT_EQ(COSAPI_OK, fp->getFPList(handle(), nullptr, list, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(FP_DATA_INDEX, list[0].dataType);
    EXPECT_EQ(5u, list[0].index);
    // All four entries are freed, including the three that were only initialised.
    for (auto &r : list) COSAPI_FreeFPRecord(&r);
}

TEST_F(PlainModuleTest, VerificationMatchBecomesIndexRecordWithDetail) {
    connect(198);
    enrolledOnModule(3, "ring");
    Record start = Record::index(0);
    _COSAPI_VerifyFPMessage message{};
    message.kind = VERIFY_MSG_SINGLE;
    message.record = start.r;
    // The range starts at index 0 and covers 8 slots, indexes 0 to 7, so the finger at 3 is inside
    // it.
    message.rangeCount = 8;
    ASSERT_EQ(COSAPI_OK, fp->verifyFP(handle(), nullptr, &message));
    press("ring");
    _COSAPI_VerifyFPResult result{};
    // A 5-byte data record on the way in; the match overwrites it with index 3.
    COSAPI_InitFPRecord_Data(&result.record, reinterpret_cast<const unsigned char *>("\x00\x01xyz"), 5);
    size_t count = 0;
    EXPECT_EQ(COSAPI_OK, fp->getVerifyFPState(handle(), nullptr, nullptr, &result, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(FP_DATA_INDEX, result.record.dataType);
    EXPECT_EQ(3u, result.record.index);
    EXPECT_EQ(bvemu::kMatchScore, result.detail);
    COSAPI_FreeFPRecord(&result.record);
}

TEST_F(PlainModuleTest, RecordsThatAreNotIndexRecordsAreRefusedBeforeAnythingIsSent) {
    connect(198);
    allowListVerification();
    // The log is cleared after the feature is set, so the emptiness check below counts only the
    // refused calls.
    module->clearCommandLog();
    Record dataRecord = Record::data({0x00, 0x02, 0x11});
    Record good = Record::index(2);

    // A list holding a data record.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, verifyList({good.r, dataRecord.r}));
    // A candidate above 255 would be sent as another finger's byte.
    Record wide = Record::index(258);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, verifyList({wide.r}));
    // A range start that is a data record.
    _COSAPI_VerifyFPMessage message{};
    message.kind = VERIFY_MSG_SINGLE;
    message.record = dataRecord.r;
    message.rangeCount = 1;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->verifyFP(handle(), nullptr, &message));
    // None of the three refused calls reached the module.
    EXPECT_TRUE(commands().empty());

    // Deletion stops at the first record that is not an index record.
    _COSAPI_FPRecord del[2] = {good.r, dataRecord.r};
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->deleteFP(handle(), nullptr, del, 2));
    // good, index 2, was deleted before the data record was refused, so one command went out even
    // though the call failed.
    ASSERT_EQ(1u, commands().size());
    EXPECT_EQ(0x0C, commands()[0].first);
    EXPECT_EQ((Bytes{0x00, 0x02, 0x00, 0x01}), commands()[0].second);
}

TEST_F(PlainModuleTest, ListVerificationSendsOneByteACandidate) {
    connect(198);
    allowListVerification();
    enrolledOnModule(9, "index");
    module->clearCommandLog();
    Record a = Record::index(4), b = Record::index(9);
    // Index 4 is not enrolled but is still sent; candidates are not checked against the module's
    // records.
    ASSERT_EQ(COSAPI_OK, verifyList({a.r, b.r}));
    ASSERT_EQ(1u, commands().size());
    EXPECT_EQ(0x33, commands()[0].first);
    EXPECT_EQ((Bytes{0x04, 0x09}), commands()[0].second);
    EXPECT_EQ(COSAPI_OK, verifyList({}));
    // An empty list is accepted and goes out as a command with an empty payload.
    EXPECT_EQ(Bytes{}, commands().back().second);
}

TEST_F(PlainModuleTest, CompareAsksTheModuleOnlyForDifferentIndexesThatFit) {
    connect(198);
    enrolledOnModule(1, "thumb");
    enrolledOnModule(2, "thumb");
    enrolledOnModule(3, "ring");
    module->clearCommandLog();
    // Equal indexes are answered without asking the module. 1 and 2 hold the same finger, and 1
    // and 3 different fingers, so the module decides those. 259 does not fit one byte and is
    // refused unsent.
    struct Case {
        uint64_t a, b;
        uint32_t expected;
        bool sent;
    } cases[] = {
        {3, 3, COSAPI_OK, false},
        {1, 2, COSAPI_OK, true},
        {1, 3, COSAPI_DEV_FP_COMMON_ERROR, true},  // the module's answer
        {3, 259, COSAPI_ARGUMENTBAD, false},
    };
    for (const Case &c : cases) {
        // The log is cleared for each case, so the size check counts only that case's command.
        module->clearCommandLog();
        Record a = Record::index(c.a), b = Record::index(c.b);
        const uint32_t rc = fp->isFPRecordsEqual(handle(), nullptr, &a.r, &b.r);
        EXPECT_EQ(c.expected, rc) << c.a << "/" << c.b;
        ASSERT_EQ(c.sent ? 1u : 0u, commands().size()) << c.a << "/" << c.b;
        if (c.sent) {
            EXPECT_EQ(0xA3, commands()[0].first);
            // Each index goes out as one byte, a first and then b.
            EXPECT_EQ((Bytes{uint8_t(c.a), uint8_t(c.b)}), commands()[0].second);
        }
    }
    Record dataRecord = Record::data({0x00, 0x01});
    Record one = Record::index(1);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->isFPRecordsEqual(handle(), nullptr, &one.r, &dataRecord.r));
    // A data record or a null second record is refused, even when the first record is valid.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->isFPRecordsEqual(handle(), nullptr, &one.r, nullptr));
}

TEST_F(PlainModuleTest, NullTransportComesFirst) {
    FPAPI_WBFMOCFPModule orphan(nullptr);
    Record r = Record::index(1);
    size_t count = 0;
    // With no transport, the result is BASEAPI_INVALID even where the other arguments are null or
    // invalid, so this check comes before the argument checks.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.isFPRecordsEqual(nullptr, nullptr, &r.r, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.enrollFP(nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.getFPList(nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, orphan.getFPList(nullptr, nullptr, nullptr, nullptr));
}

// ---- BV212 ----

TEST_F(PlainModuleTest, Bv212EnrolmentCarriesTheSerialPaddedOrCut) {
    connect(198);
    auto serial = std::make_shared<Bytes>();
    module->addCommand(0x31, bvemu::bv212EnrollStart(serial));
    // The runner's output is padded with zeros to 16 bytes or cut to 16; a failing runner gives 16
    // zero bytes, yet the start itself still succeeds.
    struct Case {
        const char *name;
        uint32_t runnerCode;
        std::string output;
        Bytes expected;
    } cases[] = {
        {"short", COSAPI_OK, "ABC", {'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"long", COSAPI_OK, "0123456789ABCDEFXYZ", Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'})},
        {"failing", COSAPI_DEV_RUN_COMMAND_FAIL, "ignored", Bytes(16, 0)},
    };
    for (const Case &c : cases) {
        // The lambda holds c by reference; that is safe because api is destroyed at the end of the
        // same iteration.
        FPAPI_WBFBV212MOCFPModule api(transport, [&c](std::string &out) {
            out = c.output;
            return c.runnerCode;
        });
        module->clearCommandLog();
        ASSERT_EQ(COSAPI_OK, startEnroll(7, &api)) << c.name;
        ASSERT_EQ(1u, commands().size()) << c.name;
        const Bytes sent = commands()[0].second;
        // 21 bytes: a 5-byte header and a 16-byte serial.
        ASSERT_EQ(21u, sent.size()) << c.name;
        // Index 7 is sent as the two bytes 00 07, followed by the press count 02, as in the plain
        // start.
        EXPECT_EQ((Bytes{0x00, 0x07, 0x02, 0x00, 0x00}), Bytes(sent.begin(), sent.begin() + 5)) << c.name;
        EXPECT_EQ(c.expected, Bytes(sent.begin() + 5, sent.end())) << c.name;
        // The object keeps the index of the enrolment it started, 7 here, for use when the
        // enrolment completes.
        EXPECT_EQ(7u, api.pendingEnrollIndex());
    }
    // The enrolment then completes as on the plain module.
    FPAPI_WBFBV212MOCFPModule api(transport, [](std::string &out) {
        out = "SN";
        return COSAPI_OK;
    });
    ASSERT_EQ(COSAPI_OK, startEnroll(6, &api));
    press("pinky", 2);
    Record result;
    EXPECT_EQ(COSAPI_OK, pollEnroll(&result.r, &api));
    EXPECT_EQ(6u, result.r.index);
}

// invoke_linux_cmd runs the program at path with argv, with no shell, and a time-out in
// milliseconds. On success it returns the first output line; on any failure it leaves output as it
// was.
TEST(Bv212Command, RunsWithoutAShellAndReportsFailures) {
    std::string out = "unchanged";
    struct Case {
        const char *name;
        std::string path;
        std::vector<std::string> argv;
        uint32_t expected;
        std::string output;
    } cases[] = {
        {"first line", "/bin/sh", {"sh", "-c", "printf 'SER-123\\nsecond\\n'"}, COSAPI_OK, "SER-123"},
        {"no shell expansion", "/bin/echo", {"echo", "$(id)", ";", "x"}, COSAPI_OK, "$(id) ; x"},
        {"empty output", "/bin/true", {"true"}, COSAPI_DEV_RUN_COMMAND_FAIL, ""},
        {"non-zero exit", "/bin/sh", {"sh", "-c", "echo x; exit 3"}, COSAPI_DEV_RUN_COMMAND_FAIL, ""},
        {"signal", "/bin/sh", {"sh", "-c", "echo x; kill -9 $$"}, COSAPI_DEV_RUN_COMMAND_FAIL, ""},
        {"missing program", "/nonexistent/dmidecode", {"dmidecode"}, COSAPI_DEV_RUN_COMMAND_FAIL, ""},
        {"relative path", "dmidecode", {"dmidecode"}, COSAPI_DEV_RUN_COMMAND_FAIL, ""},
    };
    for (const Case &c : cases) {
        // Reset for each case, so the unchanged check is made against this case alone.
        std::string output = "unchanged";
        EXPECT_EQ(c.expected, FPAPI_WBFBV212MOCFPModule::invoke_linux_cmd(c.path, c.argv, 5000, output)) << c.name;
        if (c.expected == COSAPI_OK) {
            EXPECT_EQ(c.output, output) << c.name;
        } else {
            EXPECT_EQ("unchanged", output) << c.name;
        }
    }
    // A program that outlives the time-out is killed and reported as failed.
    EXPECT_EQ(COSAPI_DEV_RUN_COMMAND_FAIL,
              FPAPI_WBFBV212MOCFPModule::invoke_linux_cmd("/bin/sleep", {"sleep", "30"}, 200, out));
    // Only the first 255 characters of a long line.
    std::string longLine;
    // The line is cut to 255 characters, and the call still reports success.
    EXPECT_EQ(COSAPI_OK, FPAPI_WBFBV212MOCFPModule::invoke_linux_cmd(
                             "/bin/echo", {"echo", std::string(1000, 'a')}, 5000, longLine));
    EXPECT_EQ(std::string(255, 'a'), longLine);
}

}  // namespace
