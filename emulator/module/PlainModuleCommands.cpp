/*
 * Two handlers for modules without a record table: one compares the finger labels held at two
 * record indexes. The other starts an enrolment and also hands the host's serial out through a
 * shared vector.
 */
#include "emulator/module/PlainModuleCommands.h"

#include "emulator/module/FingerCommands.h"
#include "emulator/module/ModuleTypes.h"

namespace bvemu {

namespace {

ModuleReply reply(uint8_t statusByte) {
    ModuleReply r;
    r.status = statusByte;
    return r;
}

}  // namespace

// The two data bytes are record indexes; a missing record or differing labels answer the error
// status. Both bytes naming the same enrolled index match.
ModuleReply compareRecords(CommandContext &context, const std::vector<uint8_t> &data) {
    if (data.size() != 2) return reply(fingerStatus::kError);
    const auto a = context.state.records.find(data[0]);
    const auto b = context.state.records.find(data[1]);
    if (a == context.state.records.end() || b == context.state.records.end() || a->second != b->second)
        return reply(fingerStatus::kError);
    return reply(status::kOk);
}

CommandHandler bv212EnrollStart(std::shared_ptr<std::vector<uint8_t>> lastSerial) {
    return [lastSerial](CommandContext &context, const std::vector<uint8_t> &data) {
        if (data.size() != 21) return reply(fingerStatus::kError);
        // The index is big-endian in bytes 0 and 1 (00 07 gives 7) and must be below capacity.
        // Byte 2 overrides the configured presses, with at least one press taken, and bytes 5 to
        // 20 are the serial.
        const uint32_t index = static_cast<uint32_t>(data[0] << 8 | data[1]);
        if (index >= context.state.capacity) return reply(fingerStatus::kError);
        *lastSerial = std::vector<uint8_t>(data.begin() + 5, data.end());
        FingerOperation operation;
        operation.task = FingerTask::Enrolling;
        operation.index = index;
        operation.pressesNeeded = data[2] ? data[2] : context.state.enrollPresses;
        if (operation.pressesNeeded == 0) operation.pressesNeeded = 1;
        context.state.operation = operation;
        return reply(status::kOk);
    };
}

}  // namespace bvemu
