/*
 * Runs a private dbus-daemon for a test and connects clients to it. PrivateBus writes a bus
 * configuration into a fresh temporary folder, forks and execs the daemon, and treats the address
 * the daemon prints on a pipe as proof that it listens; stop ends it with SIGTERM, then SIGKILL,
 * and the destructor also deletes the folder. BusPeer opens a private libdbus connection to that
 * address and registers on the bus. Neither class throws; each failure is kept in m_error, and the
 * accessors in the header report it.
 */
#include "support/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char **environ;

namespace bvtest {
namespace {

// Any connection may own any name and send or receive any message type.
const char kOpenPolicy[] = R"(  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
)";

const char kStockPolicy[] = R"(  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
)";

std::string configText(PrivateBus::Type type, PrivateBus::Policy policy, const std::string &socket) {
    std::string text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n";
    text += type == PrivateBus::Type::System ? "  <type>system</type>\n" : "  <type>session</type>\n";
    // The daemon listens on a unix socket inside the temporary folder and accepts only EXTERNAL
    // authentication.
    text += "  <auth>EXTERNAL</auth>\n  <listen>unix:path=" + socket + "</listen>\n";
    text += policy == PrivateBus::Policy::Open ? kOpenPolicy : kStockPolicy;
    text += "</busconfig>\n";
    return text;
}

// The environment of the daemon: ours without the preloads and sanitizer
// options of the test programs.
std::vector<std::string> daemonEnvironment() {
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry(*e);
        // rfind with position 0 is a prefix test: "ASAN_OPTIONS=detect_leaks=0" is dropped, and a
        // variable that only contains ASAN_OPTIONS= further along is kept.
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("ASAN_OPTIONS=", 0) == 0 ||
            entry.rfind("UBSAN_OPTIONS=", 0) == 0 || entry.rfind("LSAN_OPTIONS=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    return env;
}

}  // namespace

PrivateBus::PrivateBus(Type type, Policy policy) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/bvbus.XXXXXX";
    if (!::mkdtemp(pattern)) {
        m_error = "mkdtemp failed";
        return;
    }
    // m_folder is set before any later step can fail, so the destructor removes the folder even
    // when the daemon never starts.
    m_folder = pattern;
    ::chmod(m_folder.c_str(), 0755);
    const std::string socket = m_folder + "/bus";
    const std::string config = m_folder + "/bus.conf";
    {
        // The block closes the stream before the daemon is started and reads the file.
        std::ofstream out(config);
        out << configText(type, policy, socket);
        if (!out.good()) {
            m_error = "cannot write " + config;
            return;
        }
    }

    int fds[2];
    // O_CLOEXEC keeps both ends of the pipe out of the daemon; only the copy made on fd 3 in the
    // child survives execve.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return;
    }
    // The environment and argument arrays are built before fork, so the child only calls dup2,
    // open, execve and _exit. envp points into env, which outlives the execve.
    const std::vector<std::string> env = daemonEnvironment();
    std::vector<char *> envp;
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const std::string configArg = "--config-file=" + config;
    // --print-address=3 makes the daemon write its address to fd 3, the pipe's write end in the
    // child.
    const char *argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--nopidfile", "--print-address=3", nullptr};

    const std::string logFile = m_folder + "/daemon.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
        // The daemon's own complaints (fd limits and the like) go to its folder.
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // If the log file cannot be opened, the daemon keeps the test's stderr.
        if (log >= 0) ::dup2(log, 2);
        ::execve("/usr/bin/dbus-daemon", const_cast<char *const *>(argv), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        m_error = "fork failed";
        return;
    }
    m_pid = pid;

    // The daemon prints its address once it listens.
    std::string printed;
    // The parent has closed its write end, so once the daemon exits, read returns 0 and the wait
    // ends early instead of running to the deadline.
    const auto deadline = std::chrono::steady_clock::now() + kWaitDeadline;
    while (printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Polling in 100 ms steps lets the loop check the deadline even while the daemon prints
        // nothing.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        // End of file or a read error means the daemon is gone, so the loop stops waiting.
        if (n <= 0) break;
        printed.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Without a full line the daemon is treated as not started: stop ends it, and m_address stays
    // empty.
    if (printed.find('\n') == std::string::npos) {
        m_error = "dbus-daemon did not print its address within " + std::to_string(kWaitDeadline.count()) + " ms";
        stop();
        return;
    }
    // The printed text only signals readiness; the address is built from the socket path the
    // configuration chose.
    m_address = "unix:path=" + socket;
}

void PrivateBus::stop() {
    // m_pid is -1 before a successful fork and after a stop, so calling stop again, or from the
    // destructor, does nothing.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    // A daemon that does not end on SIGTERM within the deadline is killed.
    const pid_t pid = m_pid;
    int status = 0;
    // waitUntil polls every 2 ms up to kWaitDeadline. A reaped child counts as ended, and so does
    // any waitpid error other than EINTR, such as a child that is already reaped.
    const bool ended = waitUntil([&] {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno != EINTR);
    });
    if (!ended) {
        ::kill(pid, SIGKILL);
        // The blocking wait is retried on EINTR until the killed daemon is reaped.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
}

PrivateBus::~PrivateBus() {
    stop();
    if (!m_folder.empty()) {
        std::error_code ec;
        // The error_code overload of remove_all keeps the destructor from throwing.
        std::filesystem::remove_all(m_folder, ec);
    }
}

BusPeer::BusPeer(const std::string &address) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection must be closed before its last unref, which this constructor and the
    // destructor both do. dbus_bus_register gives the connection its unique name; if registering
    // fails, the connection is dropped, so connected() is false.
    DBusConnection *connection = dbus_connection_open_private(address.c_str(), &error);
    if (connection && !dbus_bus_register(connection, &error)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    // The error may come from the open or from the register.
    if (dbus_error_is_set(&error)) {
        m_error = error.message ? error.message : "D-Bus error";
        dbus_error_free(&error);
    }
    // With exit on disconnect off, losing the bus (for example after PrivateBus::stop) does not
    // end the test process.
    if (connection) dbus_connection_set_exit_on_disconnect(connection, FALSE);
    m_connection = connection;
}

BusPeer::~BusPeer() {
    if (!m_connection) return;
    dbus_connection_close(m_connection);
    dbus_connection_unref(m_connection);
}

std::string BusPeer::uniqueName() const {
    const char *name = m_connection ? dbus_bus_get_unique_name(m_connection) : nullptr;
    return name ? name : "";
}

bool BusPeer::requestName(const std::string &name) {
    if (!m_connection) return false;
    DBusError error;
    dbus_error_init(&error);
    // DBUS_NAME_FLAG_DO_NOT_QUEUE makes a name that is already owned come back as a refusal, which
    // returns false, rather than a place in the queue.
    const int reply = dbus_bus_request_name(m_connection, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    if (dbus_error_is_set(&error)) {
        m_error = error.message ? error.message : "D-Bus error";
        dbus_error_free(&error);
        return false;
    }
    return reply == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER || reply == DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER;
}

bool BusPeer::releaseName(const std::string &name) {
    if (!m_connection) return false;
    DBusError error;
    dbus_error_init(&error);
    // Only DBUS_REQUEST_NAME_REPLY_RELEASED returns true; a name not owned by this peer returns
    // false. Errors here are freed without being kept in m_error.
    const int reply = dbus_bus_release_name(m_connection, name.c_str(), &error);
    if (dbus_error_is_set(&error)) {
        dbus_error_free(&error);
        return false;
    }
    return reply == DBUS_RELEASE_NAME_REPLY_RELEASED;
}

bool BusPeer::sync() {
    if (!m_connection) return false;
    DBusError error;
    dbus_error_init(&error);
    // Any call answered by the bus itself will do.
    const dbus_bool_t has = dbus_bus_name_has_owner(m_connection, "org.freedesktop.DBus", &error);
    const bool ok = !dbus_error_is_set(&error) && has;
    dbus_error_free(&error);
    return ok;
}

bool BusPeer::emitSignal(const std::string &path, const std::string &interface, const std::string &member, Arg arg,
                         const std::string &destination) {
    if (!m_connection) return false;
    DBusMessage *message = dbus_message_new_signal(path.c_str(), interface.c_str(), member.c_str());
    if (!message) return false;
    bool ok = true;
    // An empty destination leaves the signal broadcast to all listeners.
    if (!destination.empty()) ok = dbus_message_set_destination(message, destination.c_str());
    if (arg == Arg::False || arg == Arg::True) {
        dbus_bool_t value = arg == Arg::True;
        ok = ok && dbus_message_append_args(message, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
    } else if (arg == Arg::Text) {
        // Arg::Text sends the string "true" where the other kinds send a boolean.
        const char *text = "true";
        ok = ok && dbus_message_append_args(message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    }
    // ok short-circuits, so no later step runs after one fails. The message is released either
    // way, and the flush and the sync round trip follow the send.
    ok = ok && dbus_connection_send(m_connection, message, nullptr);
    dbus_message_unref(message);
    dbus_connection_flush(m_connection);
    return ok && sync();
}

}  // namespace bvtest
