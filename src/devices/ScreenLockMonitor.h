// The screen-lock monitor: follows the desktop screen saver's "lock" and
// "unlock" signals on the session bus and keeps a screen-locked flag.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "devices/BusSignalMonitor.h"

class ScreenLockMonitor {
public:
    // A monitor that keeps `locked` (lent for the monitor's life).
    explicit ScreenLockMonitor(std::atomic<bool> &locked,
                               std::chrono::milliseconds pollInterval = std::chrono::milliseconds(64));
    // Stops the listener and waits for it.
    ~ScreenLockMonitor();
    ScreenLockMonitor(const ScreenLockMonitor &) = delete;
    ScreenLockMonitor &operator=(const ScreenLockMonitor &) = delete;

    // Finds the session bus and starts listening on it (once). The bus is the
    // one DBUS_SESSION_BUS_ADDRESS names; without it, the calling user's bus
    // socket under the runtime folder. COSAPI_UNKOWN when no bus is found
    // (nothing started); a failure to connect ends the listener (see listener()).
    uint32_t user_login_monitor();
    void stop();
    // Null until a bus was found.
    const BusSignalMonitor *listener() const { return m_listener.get(); }

    // Writes "unix:path=<runtime folder><real uid>/bus" into `buffer` (cut to
    // size − 1 characters, NUL-terminated) and tells whether that socket
    // exists. False for a null buffer or a zero size.
    static bool find_session_bus_address(char *buffer, size_t size);

private:
    void onSignal(const std::string &member);

    std::atomic<bool> &m_locked;
    std::chrono::milliseconds m_pollInterval;
    std::unique_ptr<BusSignalMonitor> m_listener;
};
