// The power-state monitor: follows the login manager's announcements of
// system sleep and shutdown on the system bus and keeps the process-wide
// sleeping flag, during which the driver leaves the module alone.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <string>

#include "devices/BusSignalMonitor.h"

class PowerMonitor {
public:
    // The process-wide sleeping flag: set by "PrepareForSleep" true and by
    // "PrepareForShutdown", cleared by "PrepareForSleep" false.
    static bool isSystemSleeping();
    // Starts the process's monitor on the system bus the first time it is
    // called; later calls do nothing. It runs until the process ends or the
    // driver is unloaded.
    static const PowerMonitor &startProcessMonitor();
    // Internal, for tests: sets the process-wide flag.
    static void setSystemSleepingForTesting(bool sleeping);

    // A monitor that keeps `sleeping`, listening on the system bus or, when
    // `busAddress` is not empty, on the bus at that address.
    explicit PowerMonitor(std::atomic<bool> &sleeping, std::string busAddress = {},
                          std::chrono::milliseconds pollInterval = std::chrono::milliseconds(64));

    // Starts the monitor's thread (once).
    void start() { m_listener.start(); }
    // Ends the thread and waits for it.
    void stop() { m_listener.stop(); }
    const BusSignalMonitor &listener() const { return m_listener; }

private:
    void onSignal(const std::string &member, DBusMessage *message);

    std::atomic<bool> &m_sleeping;
    BusSignalMonitor m_listener;
};
