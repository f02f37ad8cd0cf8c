/*
 * Watches one D-Bus service's signals on a worker thread. start launches run, which opens a
 * private connection, adds match rules, asks for the service's current owner, and then polls every
 * pollInterval, handing each accepted signal to the handler. NameOwnerChanged from the bus keeps
 * the owner current. A service signal counts only when it comes from that owner and, if one is
 * set, the configured path. stop sets a flag under m_lock, wakes the wait and joins. The thread
 * leaves its outcome in m_result, then m_state.
 */
#include "devices/BusSignalMonitor.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_log.h"

namespace {

constexpr const char kBusName[] = "org.freedesktop.DBus";
constexpr const char kBusPath[] = "/org/freedesktop/DBus";
// The bus answers at once; never hold up a stop for long.
constexpr int kOwnerQueryTimeoutMs = 5000;

// Builds one rule key; for example, quoted("member", "X") gives ,member='X'.
std::string quoted(const std::string &key, const std::string &value) { return "," + key + "='" + value + "'"; }

// Releases a DBusError when leaving the scope.
struct ScopedError {
    DBusError error;
    ScopedError() { dbus_error_init(&error); }
    ~ScopedError() { dbus_error_free(&error); }
    bool set() { return dbus_error_is_set(&error); }
    const char *message() const { return error.message ? error.message : ""; }
};

// Closes and releases a private connection.
struct ConnectionCloser {
    // libdbus requires a private connection to be closed before its last reference is dropped.
    void operator()(DBusConnection *connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};

}  // namespace

BusSignalMonitor::BusSignalMonitor(BusSignalSpec spec, Handler handler)
    : m_spec(std::move(spec)), m_handler(std::move(handler)) {}

// Joins the worker before the members it uses are destroyed.
BusSignalMonitor::~BusSignalMonitor() { stop(); }

void BusSignalMonitor::start() {
    std::lock_guard<std::mutex> lock(m_lock);
    // A thread that still exists, even one that has ended, or an earlier stop makes start do
    // nothing.
    if (m_thread.joinable() || m_stopRequested) return;
    m_state = State::Connecting;
    m_thread = std::thread([this] {
        // Stays COSAPI_UNKOWN for any exception other than bad_alloc, so no exception leaves the
        // thread.
        uint32_t result = COSAPI_UNKOWN;
        try {
            result = run();
        } catch (const std::bad_alloc &) {
            result = COSAPI_HOST_MEMORY;
        } catch (...) {
        }
        m_result = result;
        m_state = State::Ended;
    });
}

void BusSignalMonitor::stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    // A stop from the worker itself, for example inside the handler, skips the join, which would
    // throw for the own thread. run then leaves its loop after the current pass.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

// Empty until run has connected, added its matches and queried the owner, and empty for good if
// any of these failed.
std::string BusSignalMonitor::uniqueName() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uniqueName;
}

// Returns false and leaves value untouched when the message has no arguments or its first argument
// is not a boolean.
bool BusSignalMonitor::firstBoolArg(DBusMessage *message, bool &value) {
    DBusMessageIter iter;
    if (!dbus_message_iter_init(message, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_BOOLEAN) {
        return false;
    }
    dbus_bool_t raw = FALSE;
    dbus_message_iter_get_basic(&iter, &raw);
    value = raw != FALSE;
    return true;
}

// Parses the name, the old owner and the new owner. Only a change of serviceName sets owner, and
// an empty new owner means the name was released.
bool BusSignalMonitor::ownerChange(DBusMessage *message, const std::string &serviceName, std::string &owner) {
    const char *name = nullptr;
    const char *oldOwner = nullptr;
    const char *newOwner = nullptr;
    ScopedError error;
    if (!dbus_message_get_args(message, &error.error, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                               DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) ||
        !name || serviceName != name) {
        return false;
    }
    owner = newOwner ? newOwner : "";
    return true;
}

DBusConnection *BusSignalMonitor::connect() {
    ScopedError error;
    DBusConnection *connection = nullptr;
    // An empty address selects the bus of busType. An explicit address needs dbus_bus_register,
    // the Hello call, before bus methods and match rules work on it.
    if (m_spec.address.empty()) {
        connection = dbus_bus_get_private(m_spec.busType, &error.error);
    } else {
        connection = dbus_connection_open_private(m_spec.address.c_str(), &error.error);
        if (connection && !dbus_bus_register(connection, &error.error)) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            connection = nullptr;
        }
    }
    // An error from either path also releases any connection still open.
    if (error.set()) {
        BVBIO_LOG("Connection Error (%s)\n", error.message());
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        return nullptr;
    }
    if (!connection) {
        BVBIO_LOG("%s", m_spec.noConnectionLog);
        return nullptr;
    }
    // The host process must survive a restart of the bus.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return connection;
}

bool BusSignalMonitor::addMatches(DBusConnection *connection) {
    // Follow the owner of the service's name first, then ask for it: a change
    // between the two arrives as a signal after the answer.
    std::vector<std::string> rules;
    // The arg0 filter limits owner changes to this one service's name.
    rules.push_back("type='signal'" + quoted("sender", kBusName) + quoted("path", kBusPath) +
                    quoted("interface", kBusName) + quoted("member", "NameOwnerChanged") +
                    quoted("arg0", m_spec.serviceName));
    // One rule per member, restricted to the service name as sender and, when set, to the path.
    for (const std::string &member : m_spec.members) {
        std::string rule = "type='signal'" + quoted("sender", m_spec.serviceName);
        if (!m_spec.path.empty()) rule += quoted("path", m_spec.path);
        rule += quoted("interface", m_spec.interface) + quoted("member", member);
        rules.push_back(rule);
    }
    for (const std::string &rule : rules) {
        ScopedError error;
        dbus_bus_add_match(connection, rule.c_str(), &error.error);
        dbus_connection_flush(connection);
        // The first failing rule ends run with COSAPI_UNKOWN.
        if (error.set()) {
            BVBIO_LOG("Match Error (%s)\n", error.message());
            return false;
        }
    }
    return true;
}

void BusSignalMonitor::queryOwner(DBusConnection *connection) {
    // Cleared first, so a failed query leaves no earlier owner in place.
    m_owner.clear();
    DBusMessage *call = dbus_message_new_method_call(kBusName, kBusPath, kBusName, "GetNameOwner");
    if (!call) return;
    const char *name = m_spec.serviceName.c_str();
    ScopedError error;
    DBusMessage *reply = nullptr;
    if (dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        // Blocks the worker for up to kOwnerQueryTimeoutMs, and a stop meanwhile waits for it in
        // join.
        reply = dbus_connection_send_with_reply_and_block(connection, call, kOwnerQueryTimeoutMs, &error.error);
    }
    dbus_message_unref(call);
    if (!reply) return;  // no owner yet (or no answer): wait for NameOwnerChanged
    const char *owner = nullptr;
    if (dbus_message_get_args(reply, &error.error, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) && owner) {
        m_owner = owner;
    }
    dbus_message_unref(reply);
}

void BusSignalMonitor::dispatch(DBusMessage *message) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) return;
    const char *sender = dbus_message_get_sender(message);

    if (dbus_message_is_signal(message, kBusName, "NameOwnerChanged")) {
        // Only the bus itself may report owner changes; one sent by another connection is dropped.
        if (!sender || std::strcmp(sender, kBusName) != 0) return;
        ownerChange(message, m_spec.serviceName, m_owner);
        return;
    }

    // Only the first member whose name matches is handled.
    for (const std::string &member : m_spec.members) {
        if (!dbus_message_is_signal(message, m_spec.interface.c_str(), member.c_str())) continue;
        // While m_owner is empty, before an owner is known or after the name was released, every
        // service signal is refused.
        const bool fromOwner = sender && !m_owner.empty() && m_owner == sender;
        const bool onPath = m_spec.path.empty() || dbus_message_has_path(message, m_spec.path.c_str());
        if (!fromOwner || !onPath) {
            ++m_refused;
            return;
        }
        m_handler(member, message);
        ++m_accepted;
        return;
    }
}

// Sleeps up to pollInterval, less when stop wakes it. True means run should poll again.
bool BusSignalMonitor::waitForNextPass() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_for(lock, m_spec.pollInterval, [this] { return m_stopRequested; });
    return !m_stopRequested;
}

uint32_t BusSignalMonitor::run() {
    // The connection is closed and released on every return of run.
    std::unique_ptr<DBusConnection, ConnectionCloser> owned(connect());
    DBusConnection *connection = owned.get();
    if (!connection) return COSAPI_UNKOWN;
    uint32_t result = COSAPI_OK;
    if (!addMatches(connection)) {
        result = COSAPI_UNKOWN;
    } else {
        queryOwner(connection);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const char *name = dbus_bus_get_unique_name(connection);
            m_uniqueName = name ? name : "";
        }
        BVBIO_LOG("%s", m_spec.listeningLog);
        m_state = State::Listening;
        do {
            // A timeout of 0 does the pending reads and writes without blocking. False means the
            // connection is gone, and run ends with COSAPI_UNKOWN.
            if (!dbus_connection_read_write(connection, 0)) {
                BVBIO_LOG("D-Bus connection lost\n");
                result = COSAPI_UNKOWN;
                break;
            }
            // Drains every queued message before sleeping, so a signal waits about one
            // pollInterval at most.
            while (DBusMessage *message = dbus_connection_pop_message(connection)) {
                dispatch(message);
                dbus_message_unref(message);
            }
        } while (waitForNextPass());
    }
    return result;
}
