// The threaded-polling match-on-chip editions (COS type 215: index records
// only; 209: record table) on an emulated module in hold-back mode, whose
// status answers come only when the test scripts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCAdvFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"
#include "COSAPI/api/fingerprint/MOCStatusWorkers.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/StatusHoldBack.h"
#include "emulator/usb/UsbTestbed.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

using bvtest::kWaitDeadline;

// Neither the status request nor the abort is ever answered.
void silenceStatusAndAbort(bvemu::FingerModule &module) {
    bvemu::Fault silent;
    silent.kind = bvemu::FaultKind::NoReply;
    silent.times = 0;
    for (int command : {0xF1, 0xF2}) {
        silent.command = command;
        module.injectFault(silent);
    }
}

class ThreadedModuleTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        cosapi::threaded::setWorkerReadSliceMs(50);
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        bvemu::ModuleConfig config;
        config.name = "threaded";
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8051;
        config.capacity = 16;
        config.enrollPresses = 3;
        config.recordTable = recordTable();
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
        holdBack.reset(new bvemu::StatusHoldBack(*module));

        // The USB connection is made as the record-table module's; the
        // threaded edition's instance is built over its device handle, as the
        // driver builds one for a module it has opened.
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = 198;
        std::snprintf(e.devName, sizeof(e.devName), "%s", module->deviceName().c_str());
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &connection));
        ASSERT_EQ(COSAPI_OK, COSAPI_Inner_InitContext(&context, connection->deviceHandle,
                                                      static_cast<_COSAPI_COSTYPE>(GetParam())));
        fp = context->instance->m_fpAPI.get();
        ASSERT_NE(nullptr, fp);
        module->clearCommandLog();
    }
    void TearDown() override {
        // The instance goes first: it ends its workers while the device is open.
        COSAPI_Inner_FreeContext(context);
        if (connection) {
            EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(connection, nullptr));
        }
        holdBack.reset();
        cosapi::threaded::resetSettings();
    }
    bool recordTable() const { return GetParam() == 209; }
    void *handle() const { return connection->deviceHandle; }

    uint32_t startEnroll(uint64_t index) {
        _COSAPI_EnrollFPMessage message{};
        COSAPI_InitFPRecord_Index(&message.record, index);
        message.presses = 3;
        return fp->enrollFP(handle(), nullptr, &message);
    }
    uint32_t startVerify() {
        _COSAPI_VerifyFPMessage message{};
        message.kind = VERIFY_MSG_SINGLE;
        COSAPI_InitFPRecord_Index(&message.record, 0);
        message.rangeCount = 8;
        return fp->verifyFP(handle(), nullptr, &message);
    }
    // Polls until the answer is something other than DEV_WAITING (which it
    // still is when the deadline passes).
    uint32_t enrollAnswer(_COSAPI_FPRecord *record = nullptr) {
        uint32_t rc = COSAPI_DEV_WAITING;
        bvtest::waitUntil([&] {
            rc = fp->getEnrollFPState(handle(), nullptr, nullptr, record);
            return rc != COSAPI_DEV_WAITING;
        });
        return rc;
    }
    uint32_t verifyAnswer(_COSAPI_VerifyFPResult *result = nullptr) {
        uint32_t rc = COSAPI_DEV_WAITING;
        size_t count = 0;
        bvtest::waitUntil([&] {
            rc = fp->getVerifyFPState(handle(), nullptr, nullptr, result, &count);
            return rc != COSAPI_DEV_WAITING;
        });
        return rc;
    }
    size_t countOf(int command) const {
        size_t n = 0;
        for (const auto &c : module->commandLog()) n += c.command == command;
        return n;
    }

    std::unique_ptr<bvemu::FingerModule> module;
    std::unique_ptr<bvemu::StatusHoldBack> holdBack;
    _COSAPIContext *connection = nullptr;
    _COSAPIContext *context = nullptr;
    FPAPI *fp = nullptr;
};

TEST_P(ThreadedModuleTest, PollsWaitUntilTheWorkerHasAnAnswer) {
    ASSERT_EQ(COSAPI_OK, startEnroll(5));
    ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline));
    EXPECT_EQ(COSAPI_DEV_WAITING, fp->getEnrollFPState(handle(), nullptr, nullptr, nullptr));
    size_t count = 7;
    EXPECT_EQ(COSAPI_DEV_WAITING, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(7u, count);
    // The polls themselves send nothing.
    EXPECT_EQ(1u, countOf(0xF1));
    EXPECT_EQ(COSAPI_OK, fp->abortFP(handle(), nullptr));
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, enrollAnswer());
}

TEST_P(ThreadedModuleTest, EachEnrolmentAnswerReachesOnePoll) {
    ASSERT_EQ(COSAPI_OK, startEnroll(5));
    // The start went out with the caller's context as it is: 0x31 and its 5 bytes.
    ASSERT_TRUE(module->waitForCommand(0x31, kWaitDeadline));
    EXPECT_EQ((Bytes{0x00, 0x05, 0x03, 0x00, 0x00}), module->commandLog()[0].data);

    for (int press = 0; press < 2; ++press) {
        ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline)) << press;
        EXPECT_EQ(COSAPI_DEV_WAITING, fp->getEnrollFPState(handle(), nullptr, nullptr, nullptr));
        holdBack->answer(bvemu::fingerStatus::kGoodFinger);
        EXPECT_EQ(COSAPI_DEV_FP_GOOD_FINGER, enrollAnswer()) << press;
        // Taken: the next poll waits for the next answer.
        EXPECT_EQ(COSAPI_DEV_WAITING, fp->getEnrollFPState(handle(), nullptr, nullptr, nullptr));
    }
    ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline));
    holdBack->answer(0xE1);
    _COSAPI_FPRecord record;
    if (recordTable()) {
        const unsigned char bytes[] = {0x00, 0x01, 0xAA};
        COSAPI_InitFPRecord_Data(&record, bytes, sizeof bytes);
    } else {
        COSAPI_InitFPRecord(&record);
    }
    EXPECT_EQ(COSAPI_OK, enrollAnswer(&record));
    if (recordTable()) {
        // The finger record went to the table, and the finger comes back as [index][identifier].
        EXPECT_EQ(1u, countOf(0xA5));
        ASSERT_EQ(FP_DATA_DATA, record.dataType);
        ASSERT_EQ(2u + 32u, record.length);
        EXPECT_EQ(0x00, record.data[0]);
        EXPECT_EQ(0x05, record.data[1]);
    } else {
        EXPECT_EQ(FP_DATA_INDEX, record.dataType);
        EXPECT_EQ(5u, record.index);
    }
    COSAPI_FreeFPRecord(&record);
    // The worker ended with the final answer: no further status request.
    EXPECT_EQ(3u, countOf(0xF1));
    EXPECT_EQ(COSAPI_DEV_WAITING, fp->getEnrollFPState(handle(), nullptr, nullptr, nullptr));
}

TEST_P(ThreadedModuleTest, FingerScriptStepsEnrolThenVerify) {
    // The held requests answered by the module's own finger script, one step each.
    ASSERT_EQ(COSAPI_OK, startEnroll(4));
    const uint32_t expected[] = {COSAPI_DEV_FP_BAD_IMAGE, COSAPI_DEV_FP_GOOD_FINGER, COSAPI_DEV_FP_GOOD_FINGER,
                                 COSAPI_OK};
    module->pushFinger(bvemu::FingerEvent{bvemu::FingerEventKind::BadImage, ""});
    for (int i = 0; i < 3; ++i) module->pushFinger(bvemu::FingerEvent{bvemu::FingerEventKind::GoodPress, "thumb"});
    for (uint32_t code : expected) {
        ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline));
        holdBack->step();
        EXPECT_EQ(code, enrollAnswer());
    }
    EXPECT_EQ("thumb", module->withState([](bvemu::ModuleState &s) { return s.records[4]; }));

    ASSERT_EQ(COSAPI_OK, startVerify());
    module->pushFinger(bvemu::FingerEvent{bvemu::FingerEventKind::GoodPress, "thumb"});
    ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline));
    holdBack->step();
    _COSAPI_VerifyFPResult result{};
    COSAPI_InitFPRecord(&result.record);
    EXPECT_EQ(COSAPI_OK, verifyAnswer(&result));
    EXPECT_EQ(4u, result.record.index);
    EXPECT_EQ(bvemu::kMatchScore, result.detail);
    COSAPI_FreeFPRecord(&result.record);
}

TEST_P(ThreadedModuleTest, VerificationAnswerStaysUntilTheNextStart) {
    ASSERT_EQ(COSAPI_OK, startVerify());
    ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline));
    holdBack->answer(bvemu::fingerStatus::kError);
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, verifyAnswer());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, verifyAnswer()) << i;
    EXPECT_EQ(1u, countOf(0xF1));

    // A new start clears it; a match names the index with the module's detail.
    module->withState([](bvemu::ModuleState &s) { s.records[3] = "ring"; });
    ASSERT_EQ(COSAPI_OK, startVerify());
    size_t count = 0;
    EXPECT_EQ(COSAPI_DEV_WAITING, fp->getVerifyFPState(handle(), nullptr, nullptr, nullptr, &count));
    ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline));
    holdBack->answer(0x00, {0x00, 0x03, 0x00, 0x64});
    _COSAPI_VerifyFPResult result{};
    COSAPI_InitFPRecord_Index(&result.record, 0);
    EXPECT_EQ(COSAPI_OK, verifyAnswer(&result));
    EXPECT_EQ(FP_DATA_INDEX, result.record.dataType);
    EXPECT_EQ(3u, result.record.index);
    EXPECT_EQ(0x64u, result.detail);
    COSAPI_FreeFPRecord(&result.record);
}

TEST_P(ThreadedModuleTest, AShortMatchAnswerIsInvalid) {
    ASSERT_EQ(COSAPI_OK, startVerify());
    ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline));
    holdBack->answer(0x00, {0x00, 0x03, 0x00});
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, verifyAnswer());
}

TEST_P(ThreadedModuleTest, AbortReturnsOnceWrittenAndTheWorkerGetsTheCancel) {
    struct Case {
        const char *name;
        bool enrol;
    } cases[] = {{"verify", false}, {"enrol", true}};
    for (const Case &c : cases) {
        module->clearCommandLog();
        ASSERT_EQ(COSAPI_OK, c.enrol ? startEnroll(2) : startVerify()) << c.name;
        ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline)) << c.name;
        EXPECT_EQ(COSAPI_OK, fp->abortFP(handle(), nullptr)) << c.name;
        ASSERT_TRUE(module->waitForCommand(0xF2, kWaitDeadline)) << c.name;
        EXPECT_EQ(COSAPI_DEV_OP_CANCEL, c.enrol ? enrollAnswer() : verifyAnswer()) << c.name;
        EXPECT_EQ(0u, holdBack->held()) << c.name;
    }
    // Nothing of the abort is left to be read: the next exchange gets its own answer.
    size_t count = 0;
    EXPECT_EQ(COSAPI_OK, fp->getFPList(handle(), nullptr, nullptr, &count));
}

TEST_P(ThreadedModuleTest, ACommandOfAnotherThreadWaitsForTheWorkersAnswer) {
    module->withState([](bvemu::ModuleState &s) { s.records[3] = "ring"; });
    ASSERT_EQ(COSAPI_OK, startVerify());
    ASSERT_TRUE(holdBack->waitHeld(kWaitDeadline));
    // Another thread asks for the list while the worker waits for the
    // module's status answer: its command must not go out, nor its reply be
    // taken, before the worker has its answer.
    _cosDeviceContext bounded{};
    bounded.timeoutValid = 1;
    bounded.timeout = static_cast<uint32_t>(kWaitDeadline.count());
    size_t count = 0;
    auto list = std::async(std::launch::async,
                           [&] { return fp->getFPList(handle(), &bounded, nullptr, &count); });
    EXPECT_EQ(std::future_status::timeout, list.wait_for(300ms)) << "the list went out while the worker waited";
    const auto answeredAt = std::chrono::steady_clock::now();
    holdBack->answer(0x00, {0x00, 0x03, 0x00, 0x64});
    _COSAPI_VerifyFPResult result{};
    COSAPI_InitFPRecord_Index(&result.record, 0);
    EXPECT_EQ(COSAPI_OK, verifyAnswer(&result));
    EXPECT_EQ(3u, result.record.index);
    COSAPI_FreeFPRecord(&result.record);
    ASSERT_EQ(std::future_status::ready, list.wait_for(kWaitDeadline));
    EXPECT_EQ(COSAPI_OK, list.get());
    EXPECT_EQ(1u, count);
    // The list's commands went out after the status request had its answer.
    const auto log = module->commandLog();
    const auto status = std::find_if(log.begin(), log.end(), [](const bvemu::CommandRecord &r) { return r.command == 0xF1; });
    ASSERT_NE(log.end(), status);
    ASSERT_NE(log.end(), status + 1);
    for (auto r = status + 1; r != log.end(); ++r) EXPECT_GE(r->at, answeredAt) << r->command;
}

TEST_P(ThreadedModuleTest, StartFailuresStartNoWorker) {
    // A message that is not an index record, and a module that refuses the start.
    _COSAPI_EnrollFPMessage message{};
    const unsigned char bytes[] = {0x00, 0x01};
    COSAPI_InitFPRecord_Data(&message.record, bytes, sizeof bytes);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->enrollFP(handle(), nullptr, &message));
    COSAPI_FreeFPRecord(&message.record);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->enrollFP(handle(), nullptr, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, fp->verifyFP(handle(), nullptr, nullptr));
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, startEnroll(200));  // beyond the module's capacity
    // A worker would ask at once; nothing shows a worker that never started.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(0u, countOf(0xF1));
    EXPECT_EQ(COSAPI_DEV_WAITING, fp->getEnrollFPState(handle(), nullptr, nullptr, nullptr));
}

TEST_P(ThreadedModuleTest, DisconnectEndsAWorkerWaitingOnASilentModule) {
    silenceStatusAndAbort(*module);
    ASSERT_EQ(COSAPI_OK, startVerify());
    ASSERT_TRUE(module->waitForCommand(0xF1, kWaitDeadline));

    _COSAPIContext *leaving = context;
    context = nullptr;
    auto done = std::async(std::launch::async, [leaving] { return COSAPI_Inner_FreeContext(leaving); });
    ASSERT_EQ(std::future_status::ready, done.wait_for(kWaitDeadline)) << "the worker kept the instance";
    EXPECT_EQ(COSAPI_OK, done.get());
    // The abort went out before the worker was let go.
    EXPECT_TRUE(module->waitForCommand(0xF2, kWaitDeadline));
}

// Disconnecting a connection whose instance is a threaded edition: the worker
// waiting on a silent module ends, with its abort written, before the device
// API closes the handle the worker writes and reads through.
TEST(ThreadedModuleConnection, DisconnectEndsTheWorkerBeforeTheHandleCloses) {
    ASSERT_TRUE(bvemu::UsbTestbed::preloadActive());
    cosapi::threaded::setWorkerReadSliceMs(50);
    std::string error;
    bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
    ASSERT_NE(nullptr, testbed) << error;
    bvemu::ModuleConfig config;
    config.name = "threaded-disconnect";
    config.vendorId = USBWBF_MAKER_VENDOR_ID;
    config.productId = 0x8051;
    config.capacity = 16;
    auto module = bvemu::FingerModule::create(*testbed, config, &error);
    ASSERT_NE(nullptr, module) << error;
    silenceStatusAndAbort(*module);

    // The device is reached as the record-table module; its instance is the
    // threaded record-table edition's.
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = 198;
    std::snprintf(e.devName, sizeof(e.devName), "%s", module->deviceName().c_str());
    _COSAPIContext *context = nullptr;
    ASSERT_EQ(COSAPI_OK, cosapi::connect(&e, nullptr, &context, [](void *handle, _COSAPI_COSTYPE, COSInstance **out) {
                  return COSFactory::getCOSInstance(handle, 209, out);
              }));
    _COSAPI_VerifyFPMessage message{};
    message.kind = VERIFY_MSG_SINGLE;
    COSAPI_InitFPRecord_Index(&message.record, 0);
    message.rangeCount = 8;
    ASSERT_EQ(COSAPI_OK, COSAPI_VerifyFP(context, nullptr, &message));
    ASSERT_TRUE(module->waitForCommand(0xF1, kWaitDeadline));
    const size_t from = module->commandLog().size();

    auto done = std::async(std::launch::async, [context] { return COSAPI_DisConnect(context, nullptr); });
    ASSERT_EQ(std::future_status::ready, done.wait_for(kWaitDeadline)) << "the worker kept the connection";
    EXPECT_EQ(COSAPI_OK, done.get());
    // The abort reached the module: it was written while the handle was open.
    EXPECT_TRUE(module->waitForCommand(0xF2, kWaitDeadline, from));
    cosapi::threaded::resetSettings();
}

INSTANTIATE_TEST_SUITE_P(Editions, ThreadedModuleTest, ::testing::Values(215, 209),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 215 ? std::string("Plain215") : std::string("RecordTable209");
                         });

// The object on its own, destroyed while its worker waits.
TEST(ThreadedModuleObject, DestructorEndsAWaitingWorker) {
    ASSERT_TRUE(bvemu::UsbTestbed::preloadActive());
    std::string error;
    bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
    ASSERT_NE(nullptr, testbed) << error;
    bvemu::ModuleConfig config;
    config.name = "threaded-object";
    config.vendorId = USBWBF_MAKER_VENDOR_ID;
    config.productId = 0x8051;
    config.recordTable = false;
    auto module = bvemu::FingerModule::create(*testbed, config, &error);
    ASSERT_NE(nullptr, module) << error;
    bvemu::StatusHoldBack holdBack(*module);
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = 198;
    std::snprintf(e.devName, sizeof(e.devName), "%s", module->deviceName().c_str());
    _COSAPIContext *context = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
    auto *transport = dynamic_cast<BaseAPIEx_WBFKey *>(context->instance->m_baseAPI.get());
    ASSERT_NE(nullptr, transport);
    {
        FPAPI_WBFMOCAdvFPModule api(transport);
        _COSAPI_EnrollFPMessage message{};
        COSAPI_InitFPRecord_Index(&message.record, 1);
        ASSERT_EQ(COSAPI_OK, api.enrollFP(context->deviceHandle, nullptr, &message));
        ASSERT_TRUE(holdBack.waitHeld(kWaitDeadline));
    }
    // The abort made the held request answer; nothing is left to be read.
    EXPECT_TRUE(module->waitForCommand(0xF2, kWaitDeadline));
    EXPECT_EQ(0u, holdBack.held());
    EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
}

}  // namespace
