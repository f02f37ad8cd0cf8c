// bv-login-manager: a stand-in for the login manager's power signals on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS). Takes the login manager's bus name,
// sends one signal with its boolean argument, and gives the name back.
//
//   bv-login-manager PrepareForSleep|PrepareForShutdown true|false
#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char kName[] = "org.freedesktop.login1";
constexpr const char kPath[] = "/org/freedesktop/login1";
constexpr const char kInterface[] = "org.freedesktop.login1.Manager";

struct ErrorHolder {
    DBusError error;
    ErrorHolder() { dbus_error_init(&error); }
    ~ErrorHolder() { dbus_error_free(&error); }
    bool set() const { return dbus_error_is_set(&error); }
    const char *message() const { return error.message ? error.message : "unknown error"; }
};

struct ConnectionCloser {
    void operator()(DBusConnection *connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};

struct MessageUnref {
    void operator()(DBusMessage *message) const { dbus_message_unref(message); }
};

int fail(const char *what, const char *detail) {
    std::fprintf(stderr, "bv-login-manager: %s: %s\n", what, detail);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string member = argc == 3 ? argv[1] : "";
    const std::string value = argc == 3 ? argv[2] : "";
    if ((member != "PrepareForSleep" && member != "PrepareForShutdown") || (value != "true" && value != "false")) {
        std::fputs("usage: bv-login-manager PrepareForSleep|PrepareForShutdown true|false\n", stderr);
        return 2;
    }
    int status = 0;
    {
        ErrorHolder error;
        std::unique_ptr<DBusConnection, ConnectionCloser> connection(
            dbus_bus_get_private(DBUS_BUS_SYSTEM, &error.error));
        if (!connection) return fail("system bus", error.message());
        dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);

        const int owned = dbus_bus_request_name(connection.get(), kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error.error);
        if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            return fail("own org.freedesktop.login1", error.set() ? error.message() : "taken");
        }

        std::unique_ptr<DBusMessage, MessageUnref> signal(
            dbus_message_new_signal(kPath, kInterface, member.c_str()));
        const dbus_bool_t argument = value == "true";
        if (!signal || !dbus_message_append_args(signal.get(), DBUS_TYPE_BOOLEAN, &argument, DBUS_TYPE_INVALID) ||
            !dbus_connection_send(connection.get(), signal.get(), nullptr)) {
            status = fail("send", "out of memory");
        }
        dbus_connection_flush(connection.get());
        // Giving the name back in order after the signal: every listener has
        // seen us own it when the signal arrives.
        dbus_bus_release_name(connection.get(), kName, &error.error);
    }
    dbus_shutdown();
    return status;
}
