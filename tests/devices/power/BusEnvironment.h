// The private buses of this test program: a system bus and a session bus,
// started before the first test. Their addresses are exported as
// DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS before any D-Bus call
// of the process (libdbus reads them once).
#pragma once

#include "support/PrivateBus.h"

namespace bvtest {

PrivateBus &systemBus();
PrivateBus &sessionBus();

}  // namespace bvtest
