/*
 * Tests how the screen lock monitor finds the session bus and tracks lock state. The bus comes
 * from DBUS_SESSION_BUS_ADDRESS, or failing that from the user's socket under the runtime folder
 * in a temporary root. The monitor listens there and sets a shared atomic flag when the screen
 * saver's name sends lock, and clears it on unlock. emit waits on the listener's signal counters
 * so each signal is decided before the flag is read. checkLockSignals drives the real saver and a
 * second peer that lacks the saver's name.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "COSAPI/transport/COSReturnCode.h"
#include "devices/ScreenLockMonitor.h"
#include "devices/deviceConfig/TempRoot.h"
#include "devices/power/BusEnvironment.h"
#include "support/LogCapture.h"
#include "support/PrivateBus.h"

namespace {

namespace fs = std::filesystem;
using bvtest::BusPeer;
using bvtest::LogCapture;
using bvtest::waitUntil;
using Arg = BusPeer::Arg;
using State = BusSignalMonitor::State;

constexpr const char kSaver[] = "org.ukui.ScreenSaver";

// Runs a test without DBUS_SESSION_BUS_ADDRESS and puts it back afterwards.
class NoSessionVariable {
public:
    NoSessionVariable() {
        const char *value = ::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (value) m_saved = value;
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~NoSessionVariable() {
        // Only a non-empty saved value is set again; otherwise the variable stays unset after the
        // test.
        if (!m_saved.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", m_saved.c_str(), 1);
    }

private:
    std::string m_saved;
};

class ScreenLockMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::clear(); }

    std::string userSocket() const {
        // root.at maps the absolute runtime path into the temporary root, so the expected address
        // points inside it.
        return root.at((std::string("/run/user/") + std::to_string(::getuid()) + "/bus").c_str());
    }

    // Sends "lock" or "unlock" and waits until the monitor took or refused it.
    void emit(const ScreenLockMonitor &monitor, BusPeer &peer, const char *member, bool unicast = false) {
        const BusSignalMonitor &l = *monitor.listener();
        // Accepted and refused are summed, so the wait ends however the listener decides; a
        // refused signal cannot make it time out.
        const size_t before = l.acceptedSignals() + l.refusedSignals();
        // With unicast, the signal is addressed to the listener's unique name; otherwise the
        // destination is empty.
        ASSERT_TRUE(peer.emitSignal("/", kSaver, member, Arg::None, unicast ? l.uniqueName() : ""));
        ASSERT_TRUE(waitUntil([&] { return l.acceptedSignals() + l.refusedSignals() > before; }));
    }

    // Lock and unlock from the screen saver count; the same from another sender does not.
    void checkLockSignals(ScreenLockMonitor &monitor, const std::string &address) {
        ASSERT_NE(nullptr, monitor.listener());
        // The listener connects asynchronously, so wait for it to leave Connecting before
        // requiring Listening.
        ASSERT_TRUE(waitUntil([&] { return monitor.listener()->state() != State::Connecting; }));
        ASSERT_EQ(State::Listening, monitor.listener()->state());
        EXPECT_TRUE(LogCapture::contains("Listening for lock screen signals...\n"));

        BusPeer saver(address);
        ASSERT_TRUE(saver.requestName(kSaver)) << saver.error();
        BusPeer other(address);
        // The flag starts true in the fixture, so it is cleared here for the saver's lock to be
        // observable.
        locked = false;
        emit(monitor, saver, "lock");
        EXPECT_TRUE(locked);
        EXPECT_TRUE(LogCapture::contains("screen locked"));
        // other owns no saver name, so its unlock is refused and the flag stays true.
        emit(monitor, other, "unlock", true);
        EXPECT_TRUE(locked);
        emit(monitor, saver, "unlock");
        EXPECT_FALSE(locked);
        EXPECT_TRUE(LogCapture::contains("screen unlocked"));
        emit(monitor, other, "lock", true);
        EXPECT_FALSE(locked);
        // Both refusals come from the two unicast signals sent by other.
        EXPECT_EQ(2u, monitor.listener()->refusedSignals());
    }

    bvtest::TempRoot root;
    std::atomic<bool> locked{true};
};

TEST_F(ScreenLockMonitorTest, TheSessionBusIsTheUsersSocketUnderTheRuntimeFolder) {
    const std::string expected = "unix:path=" + userSocket();
    char buffer[512];
    // No socket file exists yet, so the call returns false but still writes the candidate address.
    EXPECT_FALSE(ScreenLockMonitor::find_session_bus_address(buffer, sizeof(buffer)));
    EXPECT_EQ(expected, buffer);

    fs::create_directories(fs::path(userSocket()).parent_path());
    root.write((std::string("/run/user/") + std::to_string(::getuid()) + "/bus").c_str(), "");
    EXPECT_TRUE(ScreenLockMonitor::find_session_bus_address(buffer, sizeof(buffer)));
    EXPECT_EQ(expected, buffer);

    char small[12];
    // Filling with 'x' shows the result is terminated: 12 bytes hold 11 characters plus the
    // terminator, and truncation still returns true.
    std::memset(small, 'x', sizeof(small));
    EXPECT_TRUE(ScreenLockMonitor::find_session_bus_address(small, sizeof(small)));
    EXPECT_EQ(expected.substr(0, 11), small);
    // A null buffer or a zero size returns false.
    EXPECT_FALSE(ScreenLockMonitor::find_session_bus_address(nullptr, 10));
    EXPECT_FALSE(ScreenLockMonitor::find_session_bus_address(buffer, 0));
}

TEST_F(ScreenLockMonitorTest, WithoutTheVariableTheMonitorUsesTheUsersBusAndLeavesTheEnvironmentAlone) {
    NoSessionVariable unset;
    fs::create_directories(fs::path(userSocket()).parent_path());
    // The user socket becomes a link to the private session bus, so the runtime path reaches a
    // live bus.
    fs::create_symlink(bvtest::sessionBus().folder() + "/bus", userSocket());

    ScreenLockMonitor monitor(locked);
    ASSERT_EQ(COSAPI_OK, monitor.user_login_monitor());
    EXPECT_TRUE(LogCapture::contains("DBUS_SESSION_BUS_ADDRESS = NULL"));
    EXPECT_TRUE(LogCapture::contains("No DISPLAY or DBUS_SESSION_BUS_ADDRESS, trying to find session bus..."));
    EXPECT_TRUE(LogCapture::contains("Found session bus: unix:path=" + userSocket()));
    // The found address is used without being exported into the environment.
    EXPECT_EQ(nullptr, ::getenv("DBUS_SESSION_BUS_ADDRESS"));
    checkLockSignals(monitor, bvtest::sessionBus().address());
}

TEST_F(ScreenLockMonitorTest, WithoutAnyBusNothingStarts) {
    NoSessionVariable unset;
    ScreenLockMonitor monitor(locked);
    EXPECT_EQ(COSAPI_UNKOWN, monitor.user_login_monitor());
    EXPECT_TRUE(LogCapture::contains("Cannot find session bus address"));
    // With no bus, no listener is created and the flag keeps its initial true.
    EXPECT_EQ(nullptr, monitor.listener());
    EXPECT_TRUE(locked);
}

TEST_F(ScreenLockMonitorTest, TheVariableNamesTheSessionBus) {
    ScreenLockMonitor monitor(locked);
    ASSERT_EQ(COSAPI_OK, monitor.user_login_monitor());
    EXPECT_TRUE(LogCapture::contains("DBUS_SESSION_BUS_ADDRESS = " + bvtest::sessionBus().address()));
    EXPECT_FALSE(LogCapture::contains("trying to find session bus"));
    checkLockSignals(monitor, bvtest::sessionBus().address());
    monitor.stop();
    // After stop, the listener reports an OK result.
    EXPECT_EQ(COSAPI_OK, monitor.listener()->result());
}

}  // namespace
