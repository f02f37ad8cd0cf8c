// Finger list, delete and calibrate through the device, over a scripted
// module table; and the record helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SessionFixtures.h"

namespace sessiontest {
namespace {

// The fixture runs over a scripted module whose table lives in the shared state. configure changes
// only the three range fields of the device's current feature, and table replaces the indexes
// under the lock that guards that state.
class FingerList : public ScriptedDeviceTest {
protected:
    void configure(_COSAPI_FPDataType type, uint64_t start, uint64_t maxTotal) {
        fingerDevFeature feature = device->getDevFeature();
        feature.m_fpdata_type = type;
        feature.m_start_enroll_id = start;
        feature.m_max_total_record_count = maxTotal;
        device->setDevFeature(feature);
    }
    void table(std::vector<uint64_t> indexes) {
        std::lock_guard<std::mutex> lock(state->lock);
        state->indexes = std::move(indexes);
    }
};

// What the driver keeps of the module's table: index records from the start
// index up (no upper bound), data records within [start, start + total).
TEST_F(FingerList, KeepsTheRecordsOfTheDriversRangeInModuleOrder) {
    // module is the table as the module returns it, and kept is what getFPList must return in that
    // order. In the case "index past the total", 200 is kept in unsorted module order. In the case
    // "data total near the top", start plus UINT64_MAX exceeds 64 bits, yet UINT64_MAX - 1 must
    // stay in range.
    struct Case {
        const char *name;
        _COSAPI_FPDataType type;
        uint64_t start;
        uint64_t maxTotal;
        std::vector<uint64_t> module;
        std::vector<uint64_t> kept;
    } cases[] = {
        {"index from start", FP_DATA_INDEX, 3, 10, {0, 3, 7}, {3, 7}},
        {"index past the total", FP_DATA_INDEX, 3, 10, {7, 3, 200}, {7, 3, 200}},
        {"index none in range", FP_DATA_INDEX, 5, 10, {0, 1, 4}, {}},
        {"data in range", FP_DATA_DATA, 3, 10, {0, 3, 7, 12, 13}, {3, 7, 12}},
        {"data total near the top", FP_DATA_DATA, 2, UINT64_MAX, {1, 2, UINT64_MAX - 1}, {2, UINT64_MAX - 1}},
        {"empty table", FP_DATA_INDEX, 0, 10, {}, {}},
    };
    for (const Case &c : cases) {
        bvtest::LogCapture::clear();
        configure(c.type, c.start, c.maxTotal);
        table(c.module);
        // Both out values start as junk (0x1 and 99), so each case proves getFPList writes them,
        // including nullptr and 0 for an empty result.
        _COSAPI_FPRecord *list = reinterpret_cast<_COSAPI_FPRecord *>(0x1);
        size_t count = 99;
        ASSERT_EQ(COSAPI_OK, device->getFPList(&list, &count)) << c.name;
        ASSERT_EQ(c.kept.size(), count) << c.name;
        if (c.kept.empty()) {
            EXPECT_EQ(nullptr, list) << c.name;
            // The log is cleared per case, so exactly one count line per call is expected.
            EXPECT_EQ(1u, countLines("finger record list count: 0")) << c.name;
            continue;
        }
        ASSERT_NE(nullptr, list) << c.name;
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(c.type, list[i].dataType) << c.name << i;
            if (c.type == FP_DATA_INDEX) {
                EXPECT_EQ(c.kept[i], list[i].index) << c.name << i;
            } else {
                // A data record must carry exactly the bytes FakeState::bytesOf gives for its
                // index.
                const std::vector<unsigned char> want = FakeState::bytesOf(c.kept[i]);
                ASSERT_EQ(want.size(), list[i].length) << c.name << i;
                EXPECT_EQ(want, std::vector<unsigned char>(list[i].data, list[i].data + list[i].length)) << c.name;
            }
        }
        EXPECT_EQ(1u, countLines("finger record list count: " + std::to_string(count))) << c.name;
        EXPECT_EQ(COSAPI_OK, FingerDevice::freeFPList(list, count));
        // A finished read must leave no GetList request pending, or a running loop would keep
        // handing over its mutex.
        EXPECT_FALSE(device->requestPending(FingerDevice::RequestKind::GetList));
    }
}

TEST_F(FingerList, FailuresHandNothingOut) {
    // dataSkew makes the data count differ from the index count, giving IN_DATA_INVALID. A
    // reported count of 101 is beyond the capacity, giving RECEIVE_DATA_INVALID. listResult is a
    // module error returned unchanged. Every failure leaves a null list, a count of 0 and no
    // pending request.
    struct Case {
        const char *name;
        _COSAPI_FPDataType type;
        long dataSkew;
        size_t reported;
        uint32_t listResult;
        uint32_t expected;
    } cases[] = {
        {"data and index counts differ", FP_DATA_DATA, 1, 0, COSAPI_OK, COSAPI_IN_DATA_INVALID},
        {"count beyond the capacity", FP_DATA_INDEX, 0, 101, COSAPI_OK, COSAPI_RECEIVE_DATA_INVALID},
        {"module read fails", FP_DATA_INDEX, 0, 0, COSAPI_DEV_TIMEOUT, COSAPI_DEV_TIMEOUT},
    };
    for (const Case &c : cases) {
        // start 0 and total 10 cover both scripted indexes 1 and 2, so any failure comes from the
        // scripted fault alone.
        configure(c.type, 0, 10);
        {
            std::lock_guard<std::mutex> lock(state->lock);
            state->indexes = {1, 2};
            state->dataCountSkew = c.dataSkew;
            state->reportedCount = c.reported;
            state->listResult = c.listResult;
        }
        _COSAPI_FPRecord *list = nullptr;
        size_t count = 0;
        EXPECT_EQ(c.expected, device->getFPList(&list, &count)) << c.name;
        EXPECT_EQ(nullptr, list) << c.name;
        EXPECT_EQ(0u, count) << c.name;
        EXPECT_FALSE(device->requestPending(FingerDevice::RequestKind::GetList)) << c.name;
    }
}

// A null count is ARGUMENTBAD. While the system sleeps the call returns DEV_STATE_INVALID and logs
// once. listCalls of 0 shows that neither call reached the module.
TEST_F(FingerList, RefusedWhileTheSystemSleepsOrWithoutACount) {
    _COSAPI_FPRecord *list = nullptr;
    size_t count = 0;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, device->getFPList(&list, nullptr));
    sleeping.set(true);
    EXPECT_EQ(COSAPI_DEV_STATE_INVALID, device->getFPList(&list, &count));
    EXPECT_EQ(1u, countLines("system is sleeping, skip get list"));
    EXPECT_EQ(0, state->listCalls);
}

// A list read from another thread is served between two polls of a running
// verification, which goes on afterwards.
TEST_F(FingerList, AListFromASecondThreadIsServedDuringARunningLoop) {
    table({4, 5});
    RunningLoop loop(*device, /*markVerify=*/true);
    // Two polls make sure the loop is running before the reader asks.
    ASSERT_TRUE(eventually([&] { return loop.calls() >= 2; }, "two polls of the loop"));
    _COSAPI_FPRecord *list = nullptr;
    size_t count = 0;
    // The reader needs the loop's mutex handed over between polls. Without that, join would hang,
    // because the loop is only finished further down.
    std::thread reader([&] { EXPECT_EQ(COSAPI_OK, device->getFPList(&list, &count)); });
    reader.join();
    ASSERT_EQ(2u, count);
    EXPECT_EQ(5u, list[1].index);
    FingerDevice::freeFPList(list, count);

    // The verification must keep polling after the read. Exactly one poll returns COSAPI_UNKOWN,
    // the one in which the mutex went to the reader.
    const size_t callsAfterList = loop.calls();
    ASSERT_TRUE(eventually([&] { return loop.calls() >= callsAfterList + 2; }, "two more polls after the list"));
    EXPECT_FALSE(loop.ended());
    loop.finish();
    size_t unknown = 0;
    for (uint32_t rc : loop.codes()) unknown += rc == COSAPI_UNKOWN;
    EXPECT_EQ(1u, unknown);
}

// The loop's own thread reads the list at once: the mutexes are recursive.
TEST_F(FingerList, TheLoopsOwnThreadReadsTheListWithoutWaiting) {
    table({1});
    // LoopLocks takes the loop's mutexes on this thread. Because they are recursive, getFPList on
    // the same thread succeeds at once. Afterwards loop_condition still returns OK with keepGoing
    // set.
    FingerDevice::LoopLocks locks(*device);
    _COSAPI_FPRecord *list = nullptr;
    size_t count = 0;
    ASSERT_EQ(COSAPI_OK, device->getFPList(&list, &count));
    EXPECT_EQ(1u, count);
    FingerDevice::freeFPList(list, count);
    bool keepGoing = false;
    EXPECT_EQ(COSAPI_OK, device->loop_condition(keepGoing));
    EXPECT_TRUE(keepGoing);
}

// Delete and calibrate wait for a running loop to end.
TEST_F(FingerList, DeleteAndCalibrateRunOnlyAfterARunningLoopHasEnded) {
    for (const char *call : {"deleteFPList", "calibrate"}) {
        // Each call gets a fresh running loop and is made from a worker thread while that loop
        // holds its mutexes.
        RunningLoop loop(*device, /*markVerify=*/true);
        std::thread worker([&] {
            if (std::string(call) == "deleteFPList") {
                _COSAPI_FPRecord records[2] = {};
                COSAPI_InitFPRecord_Index(&records[0], 7);
                COSAPI_InitFPRecord_Index(&records[1], 9);
                EXPECT_EQ(COSAPI_OK, device->deleteFPList(records, 2));
            } else {
                EXPECT_EQ(COSAPI_OK, device->calibrate());
            }
        });
        // The call has begun: from here it would reach the module at once if it did not wait.
        const auto entered = eventually([&] { return countLines(std::string("enter function ") + call) == 1; },
                                        std::string("the worker to enter ") + call);
        // The loop ends only after the worker has logged entering the call. The module must then
        // have seen the call no earlier than the loop's release time.
        loop.finish();
        worker.join();
        ASSERT_TRUE(entered);
        std::lock_guard<std::mutex> lock(state->lock);
        EXPECT_GE(state->deleteOrCalibrateAt, loop.releasedAt()) << call << " reached the module during the loop";
    }
    // Across both rounds each call reached the module once, and the delete passed indexes 7 and 9
    // in order.
    EXPECT_EQ(1, state->deleteCalls);
    EXPECT_EQ((std::vector<uint64_t>{7, 9}), state->deleted);
    EXPECT_EQ(1, state->calibrateCalls);
}

// Index records take the first 4 bytes big-endian, giving 0x01020304, and a fifth byte is ignored.
// Fewer than 4 bytes give IN_DATA_INVALID and no record. Data records copy length bytes, even
// zero. Each record is then copied into a fresh one, which must compare identical and own a
// separate data buffer.
TEST(FingerRecords, NewRecordsFromBytesAndIndexes) {
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    struct Case {
        _COSAPI_FPDataType type;
        size_t length;
        uint32_t expected;
        _COSAPI_FPDataType madeType;
        uint64_t index;
    } cases[] = {
        {FP_DATA_INDEX, 4, COSAPI_OK, FP_DATA_INDEX, 0x01020304},
        {FP_DATA_INDEX, 5, COSAPI_OK, FP_DATA_INDEX, 0x01020304},
        {FP_DATA_INDEX, 3, COSAPI_IN_DATA_INVALID, FP_DATA_NONE, 0},
        {FP_DATA_DATA, 5, COSAPI_OK, FP_DATA_DATA, 0},
        {FP_DATA_DATA, 0, COSAPI_OK, FP_DATA_DATA, 0},
    };
    for (const Case &c : cases) {
        _COSAPI_FPRecord *record = nullptr;
        ASSERT_EQ(c.expected, FingerDevice::newFPRecord(c.type, bytes, c.length, &record)) << c.type << c.length;
        if (c.expected != COSAPI_OK) {
            EXPECT_EQ(nullptr, record);
            continue;
        }
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(c.madeType, record->dataType);
        if (c.madeType == FP_DATA_INDEX) {
            EXPECT_EQ(c.index, record->index);
        } else {
            ASSERT_EQ(c.length, record->length);
            if (c.length) {
                EXPECT_EQ(0, std::memcmp(bytes, record->data, c.length));
            }
        }
        _COSAPI_FPRecord *copy = nullptr;
        // The index overload builds an empty record to serve as the copy target.
        ASSERT_EQ(COSAPI_OK, FingerDevice::newFPRecord(uint64_t{0}, &copy));
        ASSERT_EQ(COSAPI_OK, FingerDevice::copyFPRecord(record, copy));
        EXPECT_EQ(COSAPI_OK, FPAPI::isFPRecordsIdentical(record, copy));
        if (c.madeType == FP_DATA_DATA && c.length) {
            EXPECT_NE(record->data, copy->data);
        }
        FingerDevice::freeFPRecord(copy);
        FingerDevice::freeFPRecord(record);
    }
    _COSAPI_FPRecord *record = nullptr;
    // Null bytes, a null out pointer and a null source are each rejected with ARGUMENTBAD.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::newFPRecord(FP_DATA_INDEX, nullptr, 4, &record));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::newFPRecord(FP_DATA_INDEX, bytes, 4, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::newFPRecord(uint64_t{1}, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FingerDevice::copyFPRecord(nullptr, record));
}

}  // namespace
}  // namespace sessiontest
