// The module's command table: one handler per command byte. Each family of
// commands installs its handlers with one install function (the system
// commands below; the enrolment, verification, record, channel and firmware
// commands add theirs the same way).
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "emulator/module/ModuleHost.h"
#include "emulator/module/ModuleTypes.h"

namespace bvemu {

// What a handler sees: the module it runs in (its configuration, its mode
// switches) and its state. Handlers run with the module's lock held and must
// not block.
struct CommandContext {
    ModuleHost &module;
    ModuleState &state;
};

struct ModuleReply {
    uint8_t status = status::kOk;
    std::vector<uint8_t> data;
    bool send = true;  // false: the module stays silent
};

using CommandHandler = std::function<ModuleReply(CommandContext &, const std::vector<uint8_t> &data)>;

class CommandDispatcher {
public:
    void add(uint8_t command, CommandHandler handler) { m_handlers[command] = std::move(handler); }
    bool has(uint8_t command) const { return m_handlers.count(command) != 0; }
    // The handler of one command byte; empty when there is none.
    CommandHandler handler(uint8_t command) const {
        auto it = m_handlers.find(command);
        return it == m_handlers.end() ? CommandHandler() : it->second;
    }
    // Drops every handler but those of the given command bytes (an edition
    // that answers fewer commands).
    void keepOnly(const std::set<uint8_t> &commands) {
        for (auto it = m_handlers.begin(); it != m_handlers.end();)
            it = commands.count(it->first) ? std::next(it) : m_handlers.erase(it);
    }
    // An unknown command answers status::kBadCommand.
    ModuleReply dispatch(CommandContext &context, uint8_t command, const std::vector<uint8_t> &data) const;

private:
    std::map<uint8_t, CommandHandler> m_handlers;
};

// The handler of a command that takes no data: a request carrying any data
// answers status::kBadCommand and is not carried out.
CommandHandler takingNoData(CommandHandler handler);

// 0xA1, the system parameters: firmware identification (4 bytes, as
// reported), capacity, first finger index and the 32-byte serial number.
void installSystemCommands(CommandDispatcher &dispatcher);

}  // namespace bvemu
