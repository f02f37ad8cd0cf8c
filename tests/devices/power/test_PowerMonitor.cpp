/*
 * Tests PowerMonitor against a BusPeer that plays the login manager on the private system bus
 * shared by the whole program. Each emission waits until the monitor's accepted plus refused
 * counter grows. Because of that wait, the flag and log checks that follow see the signal's
 * effect. Tests decide whether and when the peer owns the login manager's name, which covers
 * trust, refusal and a change of owner. Three tests use a bus address of their own or the
 * process-wide monitor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "COSAPI/transport/COSReturnCode.h"
#include "devices/PowerMonitor.h"
#include "devices/power/BusEnvironment.h"
#include "support/LogCapture.h"
#include "support/PrivateBus.h"

namespace {

using bvtest::BusPeer;
using bvtest::LogCapture;
using bvtest::waitUntil;
using Arg = BusPeer::Arg;
using State = BusSignalMonitor::State;

constexpr const char kLogin[] = "org.freedesktop.login1";
constexpr const char kPath[] = "/org/freedesktop/login1";
constexpr const char kManager[] = "org.freedesktop.login1.Manager";

// Counts lines, not occurrences: a line holding the text twice adds one.
size_t countLines(const std::string &text) {
    size_t n = 0;
    for (const auto &line : LogCapture::lines()) n += line.text.find(text) != std::string::npos;
    return n;
}

class PowerMonitorTest : public ::testing::Test {
protected:
    // A fresh peer per test owns no name yet, so each test chooses whether the login manager is
    // present before the monitor starts.
    void SetUp() override {
        LogCapture::clear();
        login = std::make_unique<BusPeer>(bvtest::systemBus().address());
        ASSERT_TRUE(login->connected()) << login->error();
    }

    // Starts the monitor on the system bus of the environment and waits until it listens.
    void startMonitor() {
        monitor = std::make_unique<PowerMonitor>(sleeping);
        monitor->start();
        // Waits for the connect attempt to finish; a monitor that ended instead of listening fails
        // the test here.
        ASSERT_TRUE(waitUntil([&] { return monitor->listener().state() != State::Connecting; }));
        ASSERT_EQ(State::Listening, monitor->listener().state());
    }

    // Emits a login-manager signal from `peer` (to everybody, or to the
    // monitor alone) and waits until the monitor has taken or refused it.
    void emit(BusPeer &peer, const char *member, Arg arg, bool unicast = false, const char *path = kPath) {
        const BusSignalMonitor &l = monitor->listener();
        // For example, with two signals already handled the wait lasts until the sum reaches
        // three, whether the signal was taken or refused.
        const size_t before = l.acceptedSignals() + l.refusedSignals();
        // An empty destination broadcasts; the monitor's unique name sends to it alone.
        ASSERT_TRUE(peer.emitSignal(path, kManager, member, arg, unicast ? l.uniqueName() : ""));
        ASSERT_TRUE(waitUntil([&] { return l.acceptedSignals() + l.refusedSignals() > before; }))
            << member << " was not delivered";
    }

    // Declared first, so destroyed after the monitor that was given it.
    std::atomic<bool> sleeping{false};
    std::unique_ptr<BusPeer> login;
    std::unique_ptr<PowerMonitor> monitor;
};

TEST_F(PowerMonitorTest, SleepSetsTheFlagAndWakeUpClearsIt) {
    ASSERT_TRUE(login->requestName(kLogin)) << login->error();
    startMonitor();
    EXPECT_TRUE(LogCapture::contains("Listening for sleep signals...\n"));

    emit(*login, "PrepareForSleep", Arg::True);
    EXPECT_TRUE(sleeping);
    EXPECT_TRUE(LogCapture::contains("System is going to sleep...\n"));
    emit(*login, "PrepareForSleep", Arg::False);
    EXPECT_FALSE(sleeping);
    EXPECT_TRUE(LogCapture::contains("System is waking up...\n"));
    EXPECT_EQ(2u, monitor->listener().acceptedSignals());
    EXPECT_EQ(0u, monitor->listener().refusedSignals());
}

TEST_F(PowerMonitorTest, ShutdownSetsTheFlagWhateverItsArgumentUntilWakeUp) {
    ASSERT_TRUE(login->requestName(kLogin));
    startMonitor();
    // Arg::None sends the signal with no argument at all; each variant must set the flag.
    for (Arg arg : {Arg::True, Arg::False, Arg::None}) {
        emit(*login, "PrepareForShutdown", arg);
        EXPECT_TRUE(sleeping) << static_cast<int>(arg);
        emit(*login, "PrepareForSleep", Arg::False);
        EXPECT_FALSE(sleeping);
    }
    // One log line per pass of the loop above.
    EXPECT_EQ(3u, countLines("System is going to shudown...\n"));
}

TEST_F(PowerMonitorTest, SleepWithoutABooleanArgumentChangesNothing) {
    ASSERT_TRUE(login->requestName(kLogin));
    startMonitor();
    // Starting once cleared and once set shows that the malformed signals neither set nor clear
    // the flag.
    for (bool start : {false, true}) {
        sleeping = start;
        emit(*login, "PrepareForSleep", Arg::None);
        emit(*login, "PrepareForSleep", Arg::Text);
        EXPECT_EQ(start, sleeping.load());
    }
    EXPECT_FALSE(LogCapture::contains("System is"));
}

TEST_F(PowerMonitorTest, SignalsFromAnyoneButTheLoginManagerAreIgnored) {
    ASSERT_TRUE(login->requestName(kLogin));
    startMonitor();
    BusPeer impostor(bvtest::systemBus().address());
    ASSERT_TRUE(impostor.connected());

    // Broadcasts of another sender are not even routed to the monitor: the
    // login manager's next signal is the first one it sees.
    ASSERT_TRUE(impostor.emitSignal(kPath, kManager, "PrepareForSleep", Arg::True));
    // These two are never waited for; the counts below show they did not reach the monitor.
    ASSERT_TRUE(impostor.emitSignal(kPath, kManager, "PrepareForShutdown", Arg::True));
    emit(*login, "PrepareForSleep", Arg::False);
    // Only the login manager's single signal counted.
    EXPECT_EQ(1u, monitor->listener().acceptedSignals());
    EXPECT_EQ(0u, monitor->listener().refusedSignals());

    // Signals sent to the monitor directly get through the bus and are refused for their sender.
    emit(impostor, "PrepareForSleep", Arg::True, true);
    emit(impostor, "PrepareForShutdown", Arg::True, true);
    // The login manager's own signals on another object are refused too.
    emit(*login, "PrepareForSleep", Arg::True, true, "/org/freedesktop/login1/session/self");
    // Two unicasts from the impostor and one from the real owner on the wrong object path.
    EXPECT_EQ(3u, monitor->listener().refusedSignals());
    EXPECT_FALSE(sleeping);
    EXPECT_FALSE(LogCapture::contains("System is going to"));

    // Sent directly by the real owner, a signal counts.
    emit(*login, "PrepareForSleep", Arg::True, true);
    EXPECT_TRUE(sleeping);
}

TEST_F(PowerMonitorTest, FollowsTheOwnerOfTheLoginManagerName) {
    // The monitor starts before the login manager is on the bus.
    startMonitor();
    // With no owner of the name known yet, even a signal sent straight to the monitor is refused.
    emit(*login, "PrepareForSleep", Arg::True, true);
    EXPECT_EQ(1u, monitor->listener().refusedSignals());

    // Once the peer owns the name, its broadcasts are routed and accepted.
    ASSERT_TRUE(login->requestName(kLogin));
    emit(*login, "PrepareForSleep", Arg::True);
    EXPECT_TRUE(sleeping);

    // A new login manager replaces the old one: the old one is no longer trusted.
    ASSERT_TRUE(login->releaseName(kLogin));
    BusPeer successor(bvtest::systemBus().address());
    ASSERT_TRUE(successor.requestName(kLogin));
    // The first refusal came at the start of this test; this one, from the former owner, makes
    // two, and the flag keeps its set value.
    emit(*login, "PrepareForSleep", Arg::False, true);
    EXPECT_TRUE(sleeping);
    EXPECT_EQ(2u, monitor->listener().refusedSignals());
    emit(successor, "PrepareForSleep", Arg::False);
    EXPECT_FALSE(sleeping);
}

TEST_F(PowerMonitorTest, StopEndsTheThreadWithoutAnError) {
    startMonitor();
    monitor->stop();
    // stop returns only after the thread ended, so the state is checked at once, without a wait.
    EXPECT_EQ(State::Ended, monitor->listener().state());
    EXPECT_EQ(COSAPI_OK, monitor->listener().result());
    monitor->start();  // a stopped monitor stays stopped
    EXPECT_EQ(State::Ended, monitor->listener().state());
}

TEST_F(PowerMonitorTest, WithoutABusTheMonitorEndsAndTheFlagStaysAsItIs) {
    sleeping = false;
    // No bus listens at this path, so the connection fails and the thread ends with an error
    // result.
    PowerMonitor lost(sleeping, "unix:path=/nonexistent/bvbio/bus");
    lost.start();
    ASSERT_TRUE(waitUntil([&] { return lost.listener().state() == State::Ended; }));
    EXPECT_EQ(COSAPI_UNKOWN, lost.listener().result());
    EXPECT_TRUE(LogCapture::contains("Connection Error ("));
    EXPECT_FALSE(sleeping);
}

TEST_F(PowerMonitorTest, ABusThatGoesAwayEndsTheMonitorNotTheProcess) {
    // A bus of its own, so stopping it leaves the environment's buses running for the other tests.
    bvtest::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error();
    BusPeer owner(bus.address());
    ASSERT_TRUE(owner.requestName(kLogin));
    std::atomic<bool> flag{false};
    PowerMonitor own(flag, bus.address());
    own.start();
    ASSERT_TRUE(waitUntil([&] { return own.listener().state() == State::Listening; }));
    ASSERT_TRUE(owner.emitSignal(kPath, kManager, "PrepareForSleep", Arg::True));
    ASSERT_TRUE(waitUntil([&] { return flag.load(); }));

    bus.stop();
    ASSERT_TRUE(waitUntil([&] { return own.listener().state() == State::Ended; }));
    EXPECT_EQ(COSAPI_UNKOWN, own.listener().result());
    EXPECT_TRUE(flag);  // the last announcement stands
}

TEST_F(PowerMonitorTest, TheProcessMonitorStartsOnceAndKeepsTheProcessFlag) {
    ASSERT_TRUE(login->requestName(kLogin));
    // The process-wide flag outlives single tests, so it is cleared first.
    PowerMonitor::setSystemSleepingForTesting(false);
    const PowerMonitor &process = PowerMonitor::startProcessMonitor();
    // A second call returns the same monitor instead of starting another.
    EXPECT_EQ(&process, &PowerMonitor::startProcessMonitor());
    ASSERT_TRUE(waitUntil([&] { return process.listener().state() == State::Listening; }));

    ASSERT_TRUE(login->emitSignal(kPath, kManager, "PrepareForSleep", Arg::True));
    ASSERT_TRUE(waitUntil([] { return PowerMonitor::isSystemSleeping(); }));
    ASSERT_TRUE(login->emitSignal(kPath, kManager, "PrepareForSleep", Arg::False));
    ASSERT_TRUE(waitUntil([] { return !PowerMonitor::isSystemSleeping(); }));
    // One listening line proves only one thread started despite the two calls.
    EXPECT_EQ(1u, countLines("Listening for sleep signals...\n"));
}

}  // namespace
