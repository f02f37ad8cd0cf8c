/*
 * Registers the application's two firmware commands with a dispatcher. Each handler compares the
 * command data with guard bytes from the module's firmware config, requiring both the same size
 * and the same contents. On a match it records the result in the firmware state, asks the module
 * to re-enumerate in another mode and answers an empty reply. A mismatch answers
 * kDeviceCommandError with the reply's third field set and leaves the state as it was.
 */
#include "emulator/module/FirmwareCommands.h"

#include <algorithm>

#include "emulator/module/DeviceCommands.h"
#include "emulator/module/FingerModule.h"

namespace bvemu {

FirmwareConfig::FirmwareConfig()
    : toLoaderGuards{{{0x4C, 0x44, 0x52, 0xA1}, {0x4C, 0x44, 0x52, 0xB2}, {0x4C, 0x44, 0x52, 0xC3}}}, clearGuard{} {
    // Byte i is i * 37 + 0x5B truncated to eight bits, so the values wrap: i = 5 gives 185 + 91 =
    // 276, stored as 20.
    for (size_t i = 0; i < clearGuard.size(); ++i) clearGuard[i] = static_cast<uint8_t>(i * 37 + 0x5B);
}

namespace {

constexpr uint8_t kToLoader = 0xFD;
constexpr uint8_t kClearUserCos = 0xFE;

ModuleReply toLoader(CommandContext &context, const std::vector<uint8_t> &data) {
    const auto &guards = context.module.config().firmware.toLoaderGuards;
    for (size_t i = 0; i < guards.size(); ++i) {
        // The size is compared first, so std::equal never reads past the four guard bytes.
        if (data.size() == guards[i].size() && std::equal(data.begin(), data.end(), guards[i].begin())) {
            // The index is stored plus one, so the first guard records version 1 and 0 keeps
            // meaning no switch yet.
            context.state.firmware.toLoaderVersion = static_cast<int>(i + 1);
            // reenumerateAs only schedules the switch, so the empty reply below still goes out
            // before the module leaves the bus.
            context.module.reenumerateAs(ModuleMode::Loader);
            return ModuleReply{};
        }
    }
    return ModuleReply{kDeviceCommandError, {}, true};
}

ModuleReply clearUserCos(CommandContext &context, const std::vector<uint8_t> &data) {
    const auto &guard = context.module.config().firmware.clearGuard;
    if (data.size() != guard.size() || !std::equal(data.begin(), data.end(), guard.begin()))
        return ModuleReply{kDeviceCommandError, {}, true};
    context.state.firmware.erased = true;
    context.module.reenumerateAs(ModuleMode::BootLoader);
    return ModuleReply{};
}

}  // namespace

void installFirmwareCommands(CommandDispatcher &dispatcher) {
    dispatcher.add(kToLoader, toLoader);
    dispatcher.add(kClearUserCos, clearUserCos);
}

}  // namespace bvemu
