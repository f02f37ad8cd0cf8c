// The device's named mutexes, the request flags and the hand-over of a
// running loop's mutexes inside loop_condition(), driven from a second thread.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"
#include "SessionFixtures.h"

namespace sessiontest {
namespace {

const char *const kMutexPrefixes[] = {"op_mutex_", "get_list_mutex_", "abort_mutex_", "connect_mutex_"};

TEST(DeviceMutexes, NamedAfterTheDeviceAndSharedByDevicesOfOneModule) {
    for (const std::string &name : {std::string("0001:0002:00"), std::string(500, 'n')}) {
        const _COSAPI_ENUM_ELEMENT e = elementNamed(name);
        {
            FingerDevice first(&e);
            FingerDevice second(&e);
            for (const char *prefix : kMutexPrefixes) {
                EXPECT_EQ(2u, CommMutex::getInstance()->referenceCount(prefix + name)) << prefix << name.size();
            }
            EXPECT_EQ(name, first.getEnumElement().devName);
            EXPECT_TRUE(first.needSync());
            EXPECT_TRUE(first.isScreenLocked());
            EXPECT_FALSE(first.isConnected());
        }
        for (const char *prefix : kMutexPrefixes) {
            EXPECT_EQ(0u, CommMutex::getInstance()->referenceCount(prefix + name)) << prefix << name.size();
        }
    }
}

TEST(DeviceMutexes, ADeviceWithoutElementReachesNoModule) {
    FingerDevice device(nullptr);
    EXPECT_EQ(0u, CommMutex::getInstance()->referenceCount("op_mutex_"));
    EXPECT_EQ('\0', device.getEnumElement().devName[0]);
    unsigned char already = 7;
    EXPECT_NE(COSAPI_OK, device.connect(already, 1));
    EXPECT_EQ(0, already);
    EXPECT_FALSE(device.isConnected());
    _COSAPI_FPRecord *list = nullptr;
    size_t count = 0;
    EXPECT_NE(COSAPI_OK, device.getFPList(&list, &count));
    EXPECT_EQ(nullptr, list);
}

using LoopProtocol = ScriptedDeviceTest;

TEST_F(LoopProtocol, WithNothingPendingTheLoopPollsOn) {
    RunningLoop loop(*device);
    ASSERT_TRUE(eventually([&] { return loop.calls() >= 3; }, "three polls of the loop"));
    loop.finish();
    for (uint32_t rc : loop.codes()) EXPECT_EQ(COSAPI_OK, rc);
}

// A list read and a connect get the loop's mutex between two polls; the loop
// waits while they hold it and polls on afterwards.
TEST_F(LoopProtocol, ListAndConnectRequestsAreHandedTheMutexAndGiveItBack) {
    struct Case {
        FingerDevice::RequestKind kind;
        const char *start;
        const char *stop;
    } cases[] = {
        {FingerDevice::RequestKind::GetList, "start waiting get list...", "stop wait get list"},
        {FingerDevice::RequestKind::Connect, "start waiting connect...", "stop wait connect"},
    };
    for (const Case &c : cases) {
        bvtest::LogCapture::clear();
        RunningLoop loop(*device);
        size_t callsWhileHeld = 0;
        size_t callsAfterHold = 0;
        std::thread requester([&] {
            FingerDevice::Request request(*device, c.kind);
            EXPECT_TRUE(request.locked());
            callsWhileHeld = loop.calls();
            // A while in which a loop that did not wait would poll on: nothing
            // shows a loop that waits, only one that does not.
            std::this_thread::sleep_for(milliseconds(80));
            callsAfterHold = loop.calls();
        });
        requester.join();
        ASSERT_TRUE(eventually([&] { return loop.calls() >= callsAfterHold + 3; }, "three polls after the request"))
            << c.start;
        loop.finish();

        // While the requester held the mutex, loop_condition() did not return.
        EXPECT_EQ(callsWhileHeld, callsAfterHold) << c.start;
        const std::vector<uint32_t> codes = loop.codes();
        size_t unknown = 0;
        for (uint32_t rc : codes) unknown += rc == COSAPI_UNKOWN;
        EXPECT_EQ(1u, unknown) << c.start;
        EXPECT_EQ(COSAPI_OK, codes.back()) << c.start;
        EXPECT_EQ(1u, countLines(c.start));
        EXPECT_EQ(1u, countLines(c.stop));
        EXPECT_LT(firstLine(c.start), firstLine(c.stop));
        EXPECT_FALSE(device->requestPending(c.kind));
    }
}

// Two readers that ask at the same moment are both served during the loop's
// run, neither withdrawing the other's request.
TEST_F(LoopProtocol, TwoListRequestsAtOnceAreBothServedWhileTheLoopRuns) {
    RunningLoop loop(*device);
    loop.hold();
    ASSERT_TRUE(loop.reachedGate());
    std::atomic<int> served{0};
    std::atomic<pid_t> readers[2] = {{0}, {0}};
    auto reader = [&](int which) {
        readers[which] = bvtest::currentThreadId();
        FingerDevice::Request request(*device, FingerDevice::RequestKind::GetList);
        std::this_thread::sleep_for(milliseconds(40));  // reading the list
        served.fetch_add(1);
    };
    std::thread a(reader, 0), b(reader, 1);
    // A reader asleep on a futex has announced its request: it waits for the
    // mutex the held loop keeps.
    const auto bothAsked = eventually([&] { return bvtest::sleepsOnAFutex(readers[0]) && bvtest::sleepsOnAFutex(readers[1]); },
                                      "both readers to ask and wait for the mutex");
    loop.open();
    const auto bothServed = eventually([&] { return served.load() == 2; }, "both readers to be served");
    const bool loopRan = !loop.ended();
    loop.finish();
    a.join();
    b.join();
    ASSERT_TRUE(bothAsked);
    EXPECT_TRUE(bothServed) << "a reader waited for the whole loop";
    EXPECT_TRUE(loopRan);
}

TEST_F(LoopProtocol, AStopPendingWithAListRequestIsServedFirst) {
    RunningLoop loop(*device);
    loop.hold();
    ASSERT_TRUE(loop.reachedGate());
    std::atomic<bool> listServed{false};
    std::thread reader([&] {
        FingerDevice::Request request(*device, FingerDevice::RequestKind::GetList);
        listServed = true;
    });
    std::thread stopper([&] { FingerDevice::Request request(*device, FingerDevice::RequestKind::Abort); });
    const auto bothPending = eventually(
        [&] {
            return device->requestPending(FingerDevice::RequestKind::GetList) &&
                   device->requestPending(FingerDevice::RequestKind::Abort);
        },
        "the list request and the stop to be pending");
    loop.open();
    if (!bothPending) loop.finish();  // nothing else would end it
    loop.join();
    reader.join();
    stopper.join();
    ASSERT_TRUE(bothPending);

    const std::vector<uint32_t> codes = loop.codes();
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, codes.back());
    for (uint32_t rc : codes) EXPECT_NE(COSAPI_UNKOWN, rc);
    EXPECT_TRUE(listServed);
    EXPECT_EQ(1u, countLines("start waiting abort..."));
    EXPECT_EQ(1u, countLines("stop wait abort"));
    EXPECT_EQ(0u, countLines("start waiting get list..."));
}

TEST_F(LoopProtocol, WhileTheSystemSleepsTheLoopWaitsUntilItWakes) {
    const char *const waiting = "system is sleeping, waiting wakeup...";
    sleeping.set(true);
    const auto started = Clock::now();
    RunningLoop loop(*device);
    ASSERT_TRUE(eventually([&] { return countLines(waiting) >= 2; }, "two lines of the sleeping loop"));
    EXPECT_EQ(0u, loop.calls());
    // About one line every 50 ms: never more than the time passed allows.
    const size_t lines = countLines(waiting);
    EXPECT_LE(lines, static_cast<size_t>((Clock::now() - started) / milliseconds(50)) + 1);
    sleeping.set(false);
    ASSERT_TRUE(eventually([&] { return loop.calls() >= 1; }, "the woken loop to poll"));
    loop.finish();
    EXPECT_EQ(COSAPI_OK, loop.codes().front());
}

// A stop of a running verification: the module is told to abort, the loop
// ends with the cancel code and the stop returns only once the loop has let
// go of everything.
TEST_F(LoopProtocol, AStopReturnsOnlyAfterTheLoopHasEnded) {
    device->captureStarted();
    RunningLoop loop(*device, /*markVerify=*/true);
    ASSERT_TRUE(eventually([&] { return loop.calls() >= 2; }, "two polls of the loop"));
    EXPECT_EQ(COSAPI_OK, device->stopEnroll());
    const auto returnedAt = Clock::now();

    EXPECT_TRUE(loop.ended());
    EXPECT_GE(returnedAt, loop.releasedAt());
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, loop.codes().back());
    EXPECT_EQ(1, state->abortCalls);
    EXPECT_FALSE(device->isCaptureStarted());
    EXPECT_LT(firstLine("aborting enroll..."), firstLine("abort enroll over, iRtn = 0x0"));
    EXPECT_FALSE(device->requestPending(FingerDevice::RequestKind::Abort));
}

// A stop during system sleep is not lost: the sleeping loop serves it and
// ends; only the module command is left out.
TEST_F(LoopProtocol, AStopWhileTheSystemSleepsEndsTheLoopWithoutAModuleCommand) {
    RunningLoop loop(*device, /*markVerify=*/true);
    ASSERT_TRUE(eventually([&] { return loop.calls() >= 1; }, "a poll of the loop"));
    sleeping.set(true);
    // The loop is waiting for the wake-up once it says so.
    ASSERT_TRUE(eventually([&] { return countLines("system is sleeping, waiting wakeup...") >= 1; },
                           "the loop to wait for the wake-up"));
    EXPECT_EQ(COSAPI_OK, device->stopVerify());

    EXPECT_TRUE(loop.ended());
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, loop.codes().back());
    EXPECT_EQ(0, state->abortCalls);
    EXPECT_EQ(1u, countLines("aborting verify..."));
}

TEST_F(LoopProtocol, AStopWithNothingRunningDoesNothing) {
    EXPECT_EQ(COSAPI_OK, device->stopEnroll());
    EXPECT_EQ(COSAPI_OK, device->stopVerify());
    EXPECT_EQ(0, state->abortCalls);
    EXPECT_EQ(2u, countLines("device is not in verify or enroll operation"));
}

TEST_F(LoopProtocol, AStopOfADisconnectedDevice) {
    device->disconnect();
    device->setOPVerify(true);
    EXPECT_EQ(COSAPI_CONNECT_FAIL, device->stopVerify());

    // stopEnroll waits ten times 200 ms for the connection to come back.
    const auto start = Clock::now();
    EXPECT_EQ(COSAPI_OK, device->stopEnroll());
    EXPECT_GE(Clock::now() - start, milliseconds(1900));
    EXPECT_EQ(1u, countLines("wait for connection 1/10"));
    EXPECT_EQ(1u, countLines("wait for connection 10/10"));
    EXPECT_EQ(1u, countLines("device not connected at last"));
    EXPECT_EQ(0, state->abortCalls);
    device->setOPVerify(false);
}

}  // namespace
}  // namespace sessiontest
