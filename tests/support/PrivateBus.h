// A private D-Bus daemon for tests, and client connections that play the
// services on it (own a name, emit signals).
#pragma once

#include <dbus/dbus.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/Wait.h"

namespace bvtest {

class PrivateBus {
public:
    enum class Type { System, Session };
    enum class Policy {
        Open,   // every connection may own any name and call anything
        Stock,  // the system bus's stock policy plus the installed service policies
    };

    // Starts dbus-daemon with a scratch configuration and socket in a new
    // temporary folder (mode 0755) and waits until it listens.
    explicit PrivateBus(Type type = Type::System, Policy policy = Policy::Open);
    // Stops the daemon and removes the folder.
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool running() const { return m_pid > 0; }
    // "unix:path=<folder>/bus"; empty when the daemon did not start.
    const std::string &address() const { return m_address; }
    const std::string &folder() const { return m_folder; }
    // Why the daemon did not start.
    const std::string &error() const { return m_error; }

    // Stops the daemon now (connections see the bus go away).
    void stop();

private:
    std::string m_folder;
    std::string m_address;
    std::string m_error;
    pid_t m_pid = -1;
};

// One client connection of a test on a bus.
class BusPeer {
public:
    explicit BusPeer(const std::string &address);
    ~BusPeer();
    BusPeer(const BusPeer &) = delete;
    BusPeer &operator=(const BusPeer &) = delete;

    bool connected() const { return m_connection != nullptr; }
    std::string uniqueName() const;
    const std::string &error() const { return m_error; }

    // Becomes the primary owner of `name`; false when refused or queued.
    bool requestName(const std::string &name);
    bool releaseName(const std::string &name);

    // Sends a signal with an optional boolean argument to everybody, or to
    // `destination` alone, then waits until the bus has routed it (a round
    // trip to the bus after the send).
    enum class Arg { None, False, True, Text };
    bool emitSignal(const std::string &path, const std::string &interface, const std::string &member, Arg arg,
                    const std::string &destination = "");
    // A round trip to the bus: everything sent before is routed when it returns.
    bool sync();

private:
    DBusConnection *m_connection = nullptr;
    std::string m_error;
};

}  // namespace bvtest
