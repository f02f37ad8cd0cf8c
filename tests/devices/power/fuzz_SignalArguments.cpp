// The arguments of the signals the power and screen-lock monitors act on, in
// messages as the bus delivers them (any wire bytes libdbus accepts): the
// login manager's PrepareForSleep flag and the bus's NameOwnerChanged, which
// tells a monitor who owns the login manager's or the screen saver's name.
// Whatever the arguments, the readers take only a boolean first argument and
// only three strings naming the service, and never keep a pointer into the
// message.
//
// Input: one marshalled D-Bus message.
#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/BusSignalMonitor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) return 0;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage *message = dbus_message_demarshal(reinterpret_cast<const char *>(data), static_cast<int>(size), &error);
    dbus_error_free(&error);
    if (!message) return 0;

    bool sleeping = false;
    const bool flag = BusSignalMonitor::firstBoolArg(message, sleeping);
    if (flag) {
        DBusMessageIter iter;
        if (!dbus_message_iter_init(message, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_BOOLEAN)
            __builtin_trap();
    }

    for (const char *service : {"org.freedesktop.login1", "org.gnome.ScreenSaver"}) {
        std::string owner = "unchanged";
        const bool changed = BusSignalMonitor::ownerChange(message, service, owner);
        if (!changed && owner != "unchanged") __builtin_trap();
        if (changed) {
            const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
            if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                                       DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID))
                __builtin_trap();
            if (std::string(name) != service || owner != newOwner) __builtin_trap();
        }
    }
    dbus_message_unref(message);
    return 0;
}
