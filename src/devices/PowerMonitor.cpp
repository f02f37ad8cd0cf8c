/*
 * Builds a listener for the login manager's two signals and turns them into a shared sleeping
 * flag: PrepareForSleep carries a boolean that sets or clears it, while PrepareForShutdown only
 * sets it. The process-wide monitor is a function-local static bound to this file's atomic flag,
 * so isSystemSleeping reads what the listener thread writes.
 */
#include "devices/PowerMonitor.h"

#include <utility>

#include "bvbio_log.h"

namespace {

constexpr const char kLoginName[] = "org.freedesktop.login1";
constexpr const char kLoginPath[] = "/org/freedesktop/login1";
constexpr const char kLoginManager[] = "org.freedesktop.login1.Manager";
constexpr const char kPrepareForSleep[] = "PrepareForSleep";
constexpr const char kPrepareForShutdown[] = "PrepareForShutdown";

// Atomic because the listener thread writes it while other threads read it through
// isSystemSleeping.
std::atomic<bool> s_systemSleeping{false};

BusSignalSpec loginManagerSpec(std::string address, std::chrono::milliseconds pollInterval) {
    BusSignalSpec spec;
    spec.busType = DBUS_BUS_SYSTEM;
    spec.address = std::move(address);
    spec.serviceName = kLoginName;
    spec.path = kLoginPath;
    spec.interface = kLoginManager;
    spec.members = {kPrepareForSleep, kPrepareForShutdown};
    spec.noConnectionLog = "Failed to connect to the D-Bus daemon.\n";
    spec.listeningLog = "Listening for sleep signals...\n";
    spec.pollInterval = pollInterval;
    return spec;
}

}  // namespace

bool PowerMonitor::isSystemSleeping() { return s_systemSleeping.load(); }

void PowerMonitor::setSystemSleepingForTesting(bool sleeping) { s_systemSleeping = sleeping; }

const PowerMonitor &PowerMonitor::startProcessMonitor() {
    // Built once, on the first call, and thread-safely by the language's rules for local statics;
    // start is still called on every later call.
    static PowerMonitor monitor(s_systemSleeping);
    monitor.start();
    return monitor;
}

PowerMonitor::PowerMonitor(std::atomic<bool> &sleeping, std::string busAddress,
                           std::chrono::milliseconds pollInterval)
    : m_sleeping(sleeping),
      m_listener(loginManagerSpec(std::move(busAddress), pollInterval),
                 [this](const std::string &member, DBusMessage *message) { onSignal(member, message); }) {}

void PowerMonitor::onSignal(const std::string &member, DBusMessage *message) {
    if (member == kPrepareForSleep) {
        bool sleeping = false;
        // A message whose first argument cannot be read as a boolean is ignored, and the flag
        // keeps its value.
        if (!BusSignalMonitor::firstBoolArg(message, sleeping)) return;
        if (sleeping) {
            BVBIO_LOG("System is going to sleep...\n");
            m_sleeping = true;
        } else {
            BVBIO_LOG("System is waking up...\n");
            m_sleeping = false;
        }
    } else if (member == kPrepareForShutdown) {
        BVBIO_LOG("System is going to shudown...\n");
        m_sleeping = true;
    }
}
