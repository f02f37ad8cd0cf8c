/*
 * Connects a BusSignalMonitor to the session bus for the screen saver's lock and unlock signals
 * and mirrors them into the lent flag. user_login_monitor creates the listener once, with the bus
 * taken from the environment or, failing that, from the per-user socket that
 * find_session_bus_address names; stop and the destructor stop it. The listener's callback runs
 * onSignal, which ignores any other member.
 */
#include "devices/ScreenLockMonitor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_log.h"
#include "bvbio_paths.h"

namespace {

constexpr const char kScreenSaver[] = "org.ukui.ScreenSaver";
constexpr const char kLock[] = "lock";
constexpr const char kUnlock[] = "unlock";
constexpr size_t kAddressBufferSize = 512;

const char *orNull(const char *value) { return value ? value : "NULL"; }

}  // namespace

ScreenLockMonitor::ScreenLockMonitor(std::atomic<bool> &locked, std::chrono::milliseconds pollInterval)
    : m_locked(locked), m_pollInterval(pollInterval) {}

ScreenLockMonitor::~ScreenLockMonitor() { stop(); }

void ScreenLockMonitor::stop() {
    if (m_listener) m_listener->stop();
}

bool ScreenLockMonitor::find_session_bus_address(char *buffer, size_t size) {
    // A size of at least 1 is needed so that the terminating NUL fits.
    if (!buffer || size == 0) return false;
    try {
        const std::string socket =
            bvbio::path((std::string(bvbio::paths::kUserRuntimeDir) + std::to_string(::getuid()) + "/bus").c_str());
        const std::string address = "unix:path=" + socket;
        // At most size − 1 bytes are copied: with size 10 and a 30-character address only the
        // first 9 are kept. The result depends only on whether the socket exists, not on whether
        // the address fit.
        const size_t n = address.size() < size - 1 ? address.size() : size - 1;
        std::memcpy(buffer, address.data(), n);
        buffer[n] = '\0';
        struct stat st;
        return ::stat(socket.c_str(), &st) == 0;
    } catch (...) {
        buffer[0] = '\0';
        return false;
    }
}

uint32_t ScreenLockMonitor::user_login_monitor() {
    // An existing listener means a bus was found before, so nothing new is started.
    if (m_listener) return COSAPI_OK;
    const char *display = std::getenv("DISPLAY");
    const char *sessionBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    BVBIO_LOG("DISPLAY = %s", orNull(display));
    BVBIO_LOG("DBUS_SESSION_BUS_ADDRESS = %s", orNull(sessionBus));

    BusSignalSpec spec;
    spec.busType = DBUS_BUS_SESSION;
    // When DBUS_SESSION_BUS_ADDRESS is set, spec.address stays empty and only busType selects the
    // bus; DISPLAY is only logged.
    if (!sessionBus) {
        // The address goes to our own connection only: the process
        // environment stays as it is.
        BVBIO_LOG("No DISPLAY or DBUS_SESSION_BUS_ADDRESS, trying to find session bus...");
        char address[kAddressBufferSize];
        if (!find_session_bus_address(address, sizeof(address))) {
            BVBIO_LOG("Cannot find session bus address");
            return COSAPI_UNKOWN;
        }
        BVBIO_LOG("Found session bus: %s", address);
        spec.address = address;
    }
    spec.serviceName = kScreenSaver;
    spec.interface = kScreenSaver;
    spec.members = {kLock, kUnlock};
    spec.noConnectionLog = "Failed to connect to the D-Bus session.\n";
    spec.listeningLog = "Listening for lock screen signals...\n";
    spec.pollInterval = m_pollInterval;
    try {
        // The listener is created before start is called, so a failed allocation returns
        // COSAPI_HOST_MEMORY with m_listener still null and nothing started.
        m_listener = std::make_unique<BusSignalMonitor>(
            std::move(spec), [this](const std::string &member, DBusMessage *) { onSignal(member); });
    } catch (const std::bad_alloc &) {
        return COSAPI_HOST_MEMORY;
    }
    m_listener->start();
    return COSAPI_OK;
}

void ScreenLockMonitor::onSignal(const std::string &member) {
    if (member == kLock) {
        BVBIO_LOG("screen locked");
        m_locked = true;
    } else if (member == kUnlock) {
        BVBIO_LOG("screen unlocked");
        m_locked = false;
    }
}
