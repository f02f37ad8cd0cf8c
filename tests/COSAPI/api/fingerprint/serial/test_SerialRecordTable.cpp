// The serial record-table module (FPAPI_SerialMOCDataFPModule) over an
// emulated module on a serial line: the USB record-table behaviour over the
// serial binding, its table of time-outs and its single exchanges.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_SerialMOCDataFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "tests/COSAPI/api/fingerprint/serial/SerialFingerRig.h"

namespace {

using namespace serialfp;

// The record-table module runs on a serial transport of its own. The second constructor argument
// is passed as false.
class SerialRecordTableTest : public SerialFingerTest {
protected:
    // Enrols `label` at `index` through the class; the finger's data record.
    Record enrol(uint64_t index, const std::string &label) {
        // Two presses are queued before the enrolment starts.
        pressFinger(*module, label, 2);
        _COSAPI_EnrollFPMessage m = enrollMessage(index);
        EXPECT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, &m));
        // The record starts as a one-byte data record, which the completing poll replaces with the
        // finger's data record. The tests expect that record to be 34 bytes long.
        Record done = Record::data({0});
        uint32_t rc = COSAPI_DEV_WAITING;
        // Ten polls bound the loop, so an enrolment that never completes fails the check below
        // instead of hanging the test.
        for (int polls = 0; polls < 10 && rc != COSAPI_OK; ++polls)
            rc = fp.getEnrollFPState(handle, &context, nullptr, &done.r);
        EXPECT_EQ(COSAPI_OK, rc);
        return done;
    }

    BaseAPIEx_SerialFPModule transport;
    FPAPI_SerialMOCDataFPModule fp{&transport, false};
};

// One row of the time-out table: a label, an optional emulator setup, the operation, the command
// bytes expected in order, and the set of read time-outs the transport used while the operation
// ran.
struct TimeoutCase {
    const char *what;
    std::function<void(bvemu::SerialModule &)> setUp;
    std::function<uint32_t(FPAPI_SerialMOCDataFPModule &, void *, _cosDeviceContext *)> operation;
    std::vector<int> commands;
    std::set<uint64_t> timeouts;
};

TEST_F(SerialRecordTableTest, StatusPollsCarryTheirOwnTimeOutEveryOtherCommandTheCallersContext) {
    // kCallerMs marks exchanges that use the caller's context time-out. The fixed numbers mark
    // exchanges that use their own time-out whatever the context says.
    const std::vector<TimeoutCase> cases = {
        {"enrolment start", nullptr,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             _COSAPI_EnrollFPMessage m = enrollMessage(2);
             return fp.enrollFP(h, c, &m);
         },
         {0x31}, {kCallerMs}},
        {"verification start", nullptr,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             _COSAPI_VerifyFPMessage m = rangeMessage(0, 4);
             return fp.verifyFP(h, c, &m);
         },
         {0x32}, {kCallerMs}},
        {"enrolment poll", [](bvemu::SerialModule &m) { m.addCommand(0xF1, answering(0xE4)); },
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             return fp.getEnrollFPState(h, c, nullptr, nullptr);
         },
         {0xF1}, {2000}},
        {"verification poll", [](bvemu::SerialModule &m) { m.addCommand(0xF1, answering(0xE0)); },
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             size_t count = 0;
             return fp.getVerifyFPState(h, c, nullptr, nullptr, &count);
         },
         {0xF1}, {2000}},
        {"abort", nullptr, [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) { return fp.abortFP(h, c); },
         {0xF2}, {1000}},
        {"calibration", nullptr,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) { return fp.calibrateFP(h, c); }, {0x40},
         {5000}},
        {"data list", [](bvemu::SerialModule &m) { m.withState([](bvemu::ModuleState &s) { s.records[3] = "thumb"; }); },
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             Record first = Record::data({0});
             size_t count = 1;
             return fp.getFPList(h, c, &first.r, &count);
         },
         {0x1F, 0xA6}, {kCallerMs}},
        {"table write", nullptr,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             std::vector<_UUIDRecord> records(1);
             records[0].setFingerIndex(1);
             // Writing the table reads it (0xA6) before writing it (0xA5). Both exchanges use the
             // caller's time-out.
             return fp.writeUUIDRecords(h, c, records);
         },
         {0xA6, 0xA5}, {kCallerMs}},
        {"deletion", nullptr,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             Record one = Record::index(1);
             return fp.deleteFP(h, c, &one.r, 1);
         },
         {0x0C}, {kCallerMs}},
        {"deleting every finger", nullptr,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) { return fp.deleteFP(h, c, nullptr, 0); },
         {0x0D}, {kCallerMs}},
        {"BIOS list", nullptr,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             size_t count = 0;
             return fp.getFPListBios(h, c, nullptr, &count);
         },
         {0x1E}, {kCallerMs}},
        {"system parameters", nullptr,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             _AutoModuleSysParam out;
             return fp.readSysPara(h, c, &out);
         },
         {0xA1}, {kCallerMs}},
        {"sensor image", nullptr,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             size_t length = 0;
             return fp.getSensorImage(h, c, 1, nullptr, &length);
         },
         {0x44}, {60000}},
    };
    for (const TimeoutCase &c : cases) {
        // Each case's setup acts on the current emulated module, which is replaced after the case.
        // State left by one row therefore does not reach the next.
        if (c.setUp) c.setUp(*module);
        sent();
        // The operation's return code is discarded. This test checks only which exchanges ran and
        // with which time-outs.
        const std::set<uint64_t> timeouts = readTimeoutsOf([&] { (void)c.operation(fp, handle, &context); });
        EXPECT_EQ(c.commands, sentCommands()) << c.what;
        EXPECT_EQ(c.timeouts, timeouts) << c.what;
        // The fixed time-outs must not be written into the caller's context. Its time-out stays
        // kCallerMs after every case.
        EXPECT_EQ(kCallerMs, context.timeout) << c.what;
        replaceModule();
    }
}

TEST_F(SerialRecordTableTest, ACompletingPollWritesTheTableOnTheCallersContext) {
    // The enrolment start is answered 0x00 so it is accepted, and the completion poll is answered
    // 0x00 as well.
    module->addCommand(0x31, answering(0x00));
    _COSAPI_EnrollFPMessage m = enrollMessage(5);
    ASSERT_EQ(COSAPI_OK, fp.enrollFP(handle, &context, &m));
    module->addCommand(0xF1, answering(0x00));
    sent();
    const std::set<uint64_t> timeouts =
        readTimeoutsOf([&] { EXPECT_EQ(COSAPI_OK, fp.getEnrollFPState(handle, &context, nullptr, nullptr)); });
    // One poll that completes the enrolment runs three exchanges. The poll uses 2000 ms, and the
    // table read and write that follow use the caller's time-out.
    EXPECT_EQ((std::vector<int>{0xF1, 0xA6, 0xA5}), sentCommands());
    EXPECT_EQ((std::set<uint64_t>{kCallerMs, 2000}), timeouts);
}

// A module answering its CRC-error status: reported at once, nothing sent again.
TEST_F(SerialRecordTableTest, TheCrcErrorStatusEndsAnOperationAfterOneExchange) {
    struct Case {
        const char *what;
        int command;
        std::function<uint32_t(FPAPI_SerialMOCDataFPModule &, void *, _cosDeviceContext *)> operation;
    };
    const std::vector<Case> cases = {
        {"enrolment start", 0x31,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             _COSAPI_EnrollFPMessage m = enrollMessage(2);
             return fp.enrollFP(h, c, &m);
         }},
        {"status poll", 0xF1,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             return fp.getEnrollFPState(h, c, nullptr, nullptr);
         }},
        {"list", 0x1F,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             size_t count = 0;
             return fp.getFPList(h, c, nullptr, &count);
         }},
        {"table read", 0xA6,
         [](FPAPI_SerialMOCDataFPModule &fp, void *h, _cosDeviceContext *c) {
             std::vector<uint64_t> indexes{1};
             std::vector<_UUIDRecord> records;
             return fp.readUUIDRecords(h, c, indexes, records);
         }},
    };
    for (const Case &c : cases) {
        // Handlers accumulate on the same module, so each case adds a 0xFF answer to its own
        // command. sent() drains the record so that only that command is counted.
        module->addCommand(static_cast<uint8_t>(c.command), answering(0xFF));
        sent();
        // 0xFF is reported as a CRC error after a single exchange, with no retry.
        EXPECT_EQ(COSAPI_COMMAND_CRC_ERROR, c.operation(fp, handle, &context)) << c.what;
        EXPECT_EQ((std::vector<int>{c.command}), sentCommands()) << c.what;
    }
}

TEST_F(SerialRecordTableTest, RecordsCompareByTheirTableIdentifiers) {
    const Record three = enrol(3, "thumb");
    ASSERT_EQ(FP_DATA_DATA, three.r.dataType);
    // The data record is 34 bytes long. Its first two bytes hold the index big-endian: 3 is stored
    // as 00 03.
    ASSERT_EQ(34u, three.r.length);
    EXPECT_EQ((Bytes{0x00, 0x03}), Bytes(three.r.data, three.r.data + 2));

    // A data record and the index record of the same finger.
    const Record index = Record::index(3);
    // A data record and an index record of the same finger compare equal.
    EXPECT_EQ(COSAPI_OK, fp.isFPRecordsEqual(handle, &context, &three.r, &index.r));
    // Two data records of equal length with different identifiers.
    Bytes other(three.r.data, three.r.data + three.r.length);
    // Flipping the lowest bit of the last byte keeps the length but changes the identifier, so the
    // two records no longer compare equal.
    other.back() ^= 0x01;
    const Record changed = Record::data(other);
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, fp.isFPRecordsEqual(handle, &context, &three.r, &changed.r));
    // A data record of another length.
    const Record shorter = Record::data(Bytes(three.r.data, three.r.data + 10));
    // Only the first 10 bytes are kept, so the length differs and the records compare unequal.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, fp.isFPRecordsEqual(handle, &context, &three.r, &shorter.r));

    // The same finger enrolled again gets a new identifier.
    const Record again = enrol(3, "thumb");
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, fp.isFPRecordsEqual(handle, &context, &three.r, &again.r));
}

TEST_F(SerialRecordTableTest, AMatchIsReportedAsTheFingersDataRecord) {
    const Record seven = enrol(7, "ring");
    pressFinger(*module, "ring");
    _COSAPI_VerifyFPMessage m = rangeMessage(0, 16);
    ASSERT_EQ(COSAPI_OK, fp.verifyFP(handle, &context, &m));
    Result result;
    // The result's record is set up as data from the enrolled record with length 1 before the
    // module fills it.
    COSAPI_InitFPRecord_Data(&result.r.record, seven.r.data, 1);
    size_t count = 0;
    uint32_t rc = COSAPI_DEV_WAITING;
    // Polling continues only while the module reports waiting, for at most ten polls.
    for (int polls = 0; polls < 10 && rc == COSAPI_DEV_WAITING; ++polls)
        rc = fp.getVerifyFPState(handle, &context, nullptr, &result.r, &count);
    ASSERT_EQ(COSAPI_OK, rc);
    EXPECT_EQ(1u, count);
    // The detail field carries the emulator's match score.
    EXPECT_EQ(bvemu::kMatchScore, result.r.detail);
    EXPECT_EQ(COSAPI_OK, fp.isFPRecordsEqual(handle, &context, &seven.r, &result.r.record));

    // The list in data form names the same finger.
    Record first = Record::data({0});
    size_t listed = 1;
    // A one-byte data record asks for the list in data form.
    ASSERT_EQ(COSAPI_OK, fp.getFPList(handle, &context, &first.r, &listed));
    EXPECT_EQ(1u, listed);
    EXPECT_EQ(COSAPI_OK, fp.isFPRecordsEqual(handle, &context, &seven.r, &first.r));
}

// What the record table refuses before anything is sent.
TEST_F(SerialRecordTableTest, RecordsAndIndexesThatDoNotFitAreRefused) {
    sent();
    const Record tooShort = Record::data({0x00});
    // A one-byte data record is too short to hold an identifier, so deletion is refused before
    // anything is sent.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.deleteFP(handle, &context, &tooShort.r, 1));
    // The transport feature is turned on before the 63-byte record is offered for verification.
    giveFeature(transport, true);
    const Record tooLong = Record::data(Bytes(63, 0x00));
    const _COSAPI_VerifyFPMessage v = listMessage(&tooLong.r, 1);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.verifyFP(handle, &context, &v));
    // Index 1024 is refused both by the enrolment start and by the table read.
    _COSAPI_EnrollFPMessage m = enrollMessage(1024);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.enrollFP(handle, &context, &m));
    std::vector<uint64_t> indexes{1024};
    std::vector<_UUIDRecord> records;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp.readUUIDRecords(handle, &context, indexes, records));
    // None of the four refusals sent anything on the line.
    EXPECT_TRUE(sent().empty());

    // A completion no accepted enrolment waits for writes nothing.
    module->addCommand(0xF1, answering(0x00));
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, fp.getEnrollFPState(handle, &context, nullptr, nullptr));
    EXPECT_EQ((std::vector<int>{0xF1}), sentCommands());
}

}  // namespace
