/*
 * Registers a global googletest environment that starts a private system bus and session bus
 * before the first test and asserts that both run. It then exports their addresses to the
 * environment variables libdbus reads. After the last test both buses are destroyed, so the
 * references returned below are valid only between those two points.
 */
#include "devices/power/BusEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

namespace bvtest {
namespace {

std::unique_ptr<PrivateBus> s_system;
std::unique_ptr<PrivateBus> s_session;

class BusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        s_system = std::make_unique<PrivateBus>(PrivateBus::Type::System);
        s_session = std::make_unique<PrivateBus>(PrivateBus::Type::Session);
        ASSERT_TRUE(s_system->running()) << s_system->error();
        ASSERT_TRUE(s_session->running()) << s_session->error();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", s_system->address().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", s_session->address().c_str(), 1);
    }
    void TearDown() override {
        s_system.reset();
        s_session.reset();
    }
};

::testing::Environment *const s_environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

}  // namespace

// Dereferences without a check; calling either accessor before SetUp or after TearDown is
// undefined.
PrivateBus &systemBus() { return *s_system; }
PrivateBus &sessionBus() { return *s_session; }

}  // namespace bvtest
