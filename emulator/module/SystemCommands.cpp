// System commands of the module.
#include "emulator/module/CommandDispatcher.h"

namespace bvemu {

namespace {

constexpr uint8_t kReadSystemInfo = 0xA1;
constexpr size_t kSerialSize = 32;

// Reply layout: the firmware id bytes, capacity, first index, then the serial number forced to 32
// bytes. A 10-byte serial gets 22 zero bytes, and a 40-byte one loses its last 8.
ModuleReply readSystemInfo(CommandContext &context, const std::vector<uint8_t> &) {
    const ModuleState &state = context.state;
    ModuleReply reply;
    reply.data.assign(state.firmwareId.begin(), state.firmwareId.end());
    reply.data.push_back(state.capacity);
    reply.data.push_back(state.firstIndex);
    // Copied because state is const and resize would change it.
    std::vector<uint8_t> serial = state.serialNumber;
    serial.resize(kSerialSize, 0);
    reply.data.insert(reply.data.end(), serial.begin(), serial.end());
    return reply;
}

}  // namespace

void installSystemCommands(CommandDispatcher &dispatcher) { dispatcher.add(kReadSystemInfo, takingNoData(readSystemInfo)); }

}  // namespace bvemu
