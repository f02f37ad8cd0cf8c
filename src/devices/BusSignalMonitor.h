// A background listener for the signals of one D-Bus service. It accepts a
// signal only from the connection that owns the service's well-known name
// (and, when a path is given, only from that object path): any local user can
// send a signal on a bus, so neither the match rule nor the member name alone
// says who sent it.
#pragma once

#include <dbus/dbus.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct BusSignalSpec {
    DBusBusType busType = DBUS_BUS_SYSTEM;
    // A bus address to connect to instead of the bus of `busType`.
    std::string address;
    // The service: its well-known name, its object path (empty: any path),
    // its interface and the signal members to listen for.
    std::string serviceName;
    std::string path;
    std::string interface;
    std::vector<std::string> members;
    // Log lines of a connection that gave no error and no connection, and of
    // the start of the listening loop.
    const char *noConnectionLog = "";
    const char *listeningLog = "";
    // Pause between two passes of the loop.
    std::chrono::milliseconds pollInterval{64};
};

class BusSignalMonitor {
public:
    // Called on the monitor's thread for each accepted signal (`member` is
    // one of the members the monitor was set up to listen for).
    using Handler = std::function<void(const std::string &member, DBusMessage *message)>;

    enum class State { NotStarted, Connecting, Listening, Ended };

    BusSignalMonitor(BusSignalSpec spec, Handler handler);
    // Stops the thread and waits for it.
    ~BusSignalMonitor();
    BusSignalMonitor(const BusSignalMonitor &) = delete;
    BusSignalMonitor &operator=(const BusSignalMonitor &) = delete;

    // Starts the thread once; later calls do nothing.
    void start();
    // Ends the loop at its next pass and waits for the thread. The monitor
    // cannot be started again.
    void stop();

    State state() const { return m_state.load(); }
    // The thread's result once ended: 0 when stopped, COSAPI_UNKOWN after a
    // D-Bus failure (no bus, a refused match, the bus went away).
    uint32_t result() const { return m_result.load(); }
    // The monitor's unique bus name while it listens.
    std::string uniqueName() const;
    // Signals of the service's interface and members: handled (counted once
    // the handler has returned), or refused for their sender or path.
    size_t acceptedSignals() const { return m_accepted.load(); }
    size_t refusedSignals() const { return m_refused.load(); }

    // The first argument of a message when it is a boolean.
    static bool firstBoolArg(DBusMessage *message, bool &value);
    // The arguments of the bus's NameOwnerChanged signal (name, old owner, new
    // owner): true with the new owner when they are three strings and the name
    // is serviceName; false, owner untouched, otherwise.
    static bool ownerChange(DBusMessage *message, const std::string &serviceName, std::string &owner);

private:
    uint32_t run();
    DBusConnection *connect();
    bool addMatches(DBusConnection *connection);
    void queryOwner(DBusConnection *connection);
    void dispatch(DBusMessage *message);
    bool waitForNextPass();

    BusSignalSpec m_spec;
    Handler m_handler;
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopRequested = false;  // under m_lock
    std::string m_uniqueName;      // under m_lock
    std::string m_owner;           // the service owner's unique name; monitor thread only
    std::atomic<State> m_state{State::NotStarted};
    std::atomic<uint32_t> m_result{0};
    std::atomic<size_t> m_accepted{0};
    std::atomic<size_t> m_refused{0};
};
