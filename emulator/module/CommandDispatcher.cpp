/*
 * Runs the handler installed for a command byte, or answers kBadCommand with no data when none is
 * installed; takingNoData wraps a handler so that any request carrying data gets that same answer
 * and the wrapped handler never runs.
 */
#include "emulator/module/CommandDispatcher.h"

namespace bvemu {

ModuleReply CommandDispatcher::dispatch(CommandContext &context, uint8_t command,
                                        const std::vector<uint8_t> &data) const {
    auto it = m_handlers.find(command);
    if (it == m_handlers.end()) {
        ModuleReply reply;
        reply.status = status::kBadCommand;
        return reply;
    }
    return it->second(context, data);
}

CommandHandler takingNoData(CommandHandler handler) {
    return [handler](CommandContext &context, const std::vector<uint8_t> &data) {
        if (!data.empty()) {
            ModuleReply reply;
            reply.status = status::kBadCommand;
            return reply;
        }
        return handler(context, data);
    };
}

}  // namespace bvemu
