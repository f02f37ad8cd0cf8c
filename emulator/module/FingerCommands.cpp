// Fingerprint commands of the module: enrolment, verification, the index
// tables, the record table, deletion, calibration and images.
#include "emulator/module/FingerCommands.h"

#include <algorithm>

namespace bvemu {

namespace {

constexpr uint8_t kEnrollStart = 0x31;
constexpr uint8_t kVerifyRange = 0x32;
constexpr uint8_t kVerifyList = 0x33;
constexpr uint8_t kGetStatus = 0xF1;
constexpr uint8_t kAbort = 0xF2;
constexpr uint8_t kCalibrate = 0x40;
constexpr uint8_t kDeleteRange = 0x0C;
constexpr uint8_t kDeleteAll = 0x0D;
constexpr uint8_t kIndexTable = 0x1F;
constexpr uint8_t kBiosIndexTable = 0x1E;
constexpr uint8_t kReadRecords = 0xA6;
constexpr uint8_t kWriteRecords = 0xA5;
// Image commands for modes 0, 1 and 2, sized by kImageSides.
constexpr uint8_t kImage0 = 0x43;
constexpr uint8_t kImage1 = 0x44;
constexpr uint8_t kImage2 = 0x45;

// Width and height of the images of modes 0, 1 and 2.
constexpr unsigned kImageSides[3][2] = {{160, 160}, {96, 96}, {64, 48}};

ModuleReply answer(uint8_t statusByte) {
    ModuleReply reply;
    reply.status = statusByte;
    return reply;
}

// Reads two bytes high byte first; callers check the data size before calling it.
uint16_t be16(const std::vector<uint8_t> &data, size_t at) {
    return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

void putBe16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Resizes the record table to capacity × kRecordSize before each access, so a changed capacity
// takes effect on the next read or write; new bytes are zero.
std::vector<uint8_t> &table(ModuleState &state) {
    state.recordTable.resize(size_t(state.capacity) * kRecordSize, 0);
    return state.recordTable;
}

// Data is the index (two bytes, high first), the press count and two bytes that are not read. 00
// 05 03 xx xx enrols index 5 with 3 presses; a count of 0 falls back to enrollPresses, and a 0
// there means one press.
ModuleReply enrollStart(CommandContext &context, const std::vector<uint8_t> &data) {
    if (data.size() != 5) return answer(fingerStatus::kError);
    const uint32_t index = be16(data, 0);
    if (index >= context.state.capacity) return answer(fingerStatus::kError);
    FingerOperation operation;
    operation.task = FingerTask::Enrolling;
    operation.index = index;
    operation.pressesNeeded = data[2] ? data[2] : context.state.enrollPresses;
    if (operation.pressesNeeded == 0) operation.pressesNeeded = 1;
    // Replaces any operation already under way without passing through Cancelled.
    context.state.operation = operation;
    return answer(status::kOk);
}

// Start and count take two bytes each, so 00 0A 00 03 gives candidates 10, 11 and 12. Indexes are
// not checked against capacity; indexes with nothing stored never match.
ModuleReply verifyRange(CommandContext &context, const std::vector<uint8_t> &data) {
    if (data.size() != 4) return answer(fingerStatus::kError);
    FingerOperation operation;
    operation.task = FingerTask::Verifying;
    const uint32_t start = be16(data, 0);
    const uint32_t count = be16(data, 2);
    for (uint32_t i = 0; i < count; ++i) operation.candidates.push_back(start + i);
    context.state.operation = operation;
    return answer(status::kOk);
}

// Each data byte is one candidate index, so only indexes up to 255 can be listed; empty data means
// every stored finger is tried.
ModuleReply verifyList(CommandContext &context, const std::vector<uint8_t> &data) {
    FingerOperation operation;
    operation.task = FingerTask::Verifying;
    operation.everyFinger = data.empty();
    operation.candidates.assign(data.begin(), data.end());
    context.state.operation = operation;
    return answer(status::kOk);
}

// The status of a capture event that does not end the operation.
int intermediateStatus(FingerEventKind kind) {
    switch (kind) {
        case FingerEventKind::Redundant: return fingerStatus::kRedundant;
        case FingerEventKind::BadImage: return fingerStatus::kBadImage;
        case FingerEventKind::NoFinger: return fingerStatus::kNoFinger;
        case FingerEventKind::Partial: return fingerStatus::kPartial;
        case FingerEventKind::Lifted: return fingerStatus::kLiftFinger;
        case FingerEventKind::GoodPress:
        case FingerEventKind::Timeout: break;
    }
    return -1;
}

// Only GoodPress and Timeout reach this step. The first good press fixes the finger, and later
// presses are counted without being compared. With 3 presses needed, presses one and two answer
// kGoodFinger; the third stores the finger at the index, replacing any earlier record, and returns
// to idle. A Timeout ends the enrolment with kTimeout.
ModuleReply enrollStep(ModuleState &state, const FingerEvent &event) {
    FingerOperation &operation = state.operation;
    if (event.kind == FingerEventKind::GoodPress) {
        if (operation.finger.empty()) operation.finger = event.finger;
        if (++operation.pressesTaken < operation.pressesNeeded) return answer(fingerStatus::kGoodFinger);
        state.records[operation.index] = operation.finger;
        operation = FingerOperation();
        return answer(status::kOk);
    }
    operation = FingerOperation();
    return answer(fingerStatus::kTimeout);
}

// Verification ends on the first event that reaches it, match or not, so the operation is copied
// and then reset.
ModuleReply verifyStep(ModuleState &state, const FingerEvent &event) {
    const FingerOperation operation = state.operation;
    state.operation = FingerOperation();
    if (event.kind != FingerEventKind::GoodPress) return answer(fingerStatus::kTimeout);
    std::vector<uint32_t> candidates = operation.candidates;
    // Listed candidates are tried first, in list order, then every stored index in map order. The
    // first record equal to the pressed finger answers its index and kMatchScore, two bytes each,
    // high first.
    if (operation.everyFinger) {
        for (const auto &record : state.records) candidates.push_back(record.first);
    }
    for (uint32_t index : candidates) {
        const auto record = state.records.find(index);
        if (record == state.records.end() || record->second != event.finger) continue;
        ModuleReply reply;
        putBe16(reply.data, index);
        putBe16(reply.data, kMatchScore);
        return reply;
    }
    // No candidate held this finger.
    return answer(fingerStatus::kError);
}

// Polling drives the operation, and each call consumes at most one queued event. Idle answers
// kStateInvalid, and a cancelled operation reports kCancelled once and returns to idle. With no
// event queued the answer is kWaiting and the operation carries on.
ModuleReply getStatus(CommandContext &context, const std::vector<uint8_t> &) {
    ModuleState &state = context.state;
    switch (state.operation.task) {
        case FingerTask::Idle: return answer(status::kStateInvalid);
        case FingerTask::Cancelled:
            state.operation = FingerOperation();
            return answer(fingerStatus::kCancelled);
        case FingerTask::Enrolling:
        case FingerTask::Verifying: break;
    }
    if (state.fingers.empty()) return answer(fingerStatus::kWaiting);
    const FingerEvent event = state.fingers.front();
    state.fingers.pop_front();
    const int intermediate = intermediateStatus(event.kind);
    if (intermediate >= 0) return answer(static_cast<uint8_t>(intermediate));
    return state.operation.task == FingerTask::Enrolling ? enrollStep(state, event) : verifyStep(state, event);
}

// Only a running enrolment or verification becomes Cancelled, which the next status poll reports;
// in any other state this answers kOk and changes nothing.
ModuleReply abort(CommandContext &context, const std::vector<uint8_t> &) {
    FingerOperation &operation = context.state.operation;
    if (operation.task == FingerTask::Enrolling || operation.task == FingerTask::Verifying) {
        operation = FingerOperation();
        operation.task = FingerTask::Cancelled;
    }
    return answer(status::kOk);
}

// Drops the index from both the finger records and the BIOS index set.
void forget(ModuleState &state, uint32_t index) {
    state.records.erase(index);
    state.biosRecords.erase(index);
}

// Indexes with nothing stored are skipped, so any range answers kOk.
ModuleReply deleteRange(CommandContext &context, const std::vector<uint8_t> &data) {
    if (data.size() != 4) return answer(fingerStatus::kError);
    const uint32_t start = be16(data, 0);
    const uint32_t count = be16(data, 2);
    for (uint32_t i = 0; i < count; ++i) forget(context.state, start + i);
    return answer(status::kOk);
}

ModuleReply deleteAll(CommandContext &context, const std::vector<uint8_t> &) {
    context.state.records.clear();
    context.state.biosRecords.clear();
    return answer(status::kOk);
}

// Bit i of byte j set: index 8 j + i is in the set. At least one bit per
// finger the module can hold.
ModuleReply bitmap(const ModuleState &state, const std::vector<uint32_t> &indexes) {
    size_t bits = state.capacity;
    for (uint32_t index : indexes) bits = std::max<size_t>(bits, size_t(index) + 1);
    ModuleReply reply;
    reply.data.assign((bits + 7) / 8, 0);
    for (uint32_t index : indexes) reply.data[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
    return reply;
}

ModuleReply indexTable(CommandContext &context, const std::vector<uint8_t> &) {
    std::vector<uint32_t> indexes;
    for (const auto &record : context.state.records) indexes.push_back(record.first);
    return bitmap(context.state, indexes);
}

ModuleReply biosIndexTable(CommandContext &context, const std::vector<uint8_t> &) {
    return bitmap(context.state, {context.state.biosRecords.begin(), context.state.biosRecords.end()});
}

// Offset and length take two bytes each, and the range must lie within capacity × kRecordSize
// bytes; a zero capacity allows only a zero length at offset 0.
ModuleReply readRecords(CommandContext &context, const std::vector<uint8_t> &data) {
    if (!context.state.recordTableSupported) return answer(status::kBadCommand);
    if (data.size() != 4) return answer(fingerStatus::kError);
    const size_t offset = be16(data, 0);
    const size_t length = be16(data, 2);
    const std::vector<uint8_t> &bytes = table(context.state);
    if (offset + length > bytes.size()) return answer(fingerStatus::kError);
    ModuleReply reply;
    reply.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
    return reply;
}

// The header's length must equal the number of bytes that follow it: 00 10 00 02 AA BB writes AA
// BB at offset 16.
ModuleReply writeRecords(CommandContext &context, const std::vector<uint8_t> &data) {
    if (!context.state.recordTableSupported) return answer(status::kBadCommand);
    if (data.size() < 4) return answer(fingerStatus::kError);
    const size_t offset = be16(data, 0);
    const size_t length = be16(data, 2);
    std::vector<uint8_t> &bytes = table(context.state);
    if (data.size() != 4 + length || offset + length > bytes.size()) return answer(fingerStatus::kError);
    std::copy(data.begin() + 4, data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return answer(status::kOk);
}

CommandHandler image(unsigned mode) {
    return [mode](CommandContext &, const std::vector<uint8_t> &) {
        ModuleReply reply;
        reply.data = fingerImage(mode);
        return reply;
    };
}

}  // namespace

// Makes the abort handler callable outside this file with unchanged behaviour.
ModuleReply abortOperation(CommandContext &context, const std::vector<uint8_t> &data) { return abort(context, data); }

// Modes above 2 give an empty image. Each pixel is x·7 + y·13 + mode, modulo 256, so pixel (1, 1)
// of mode 0 is 20; mode 0 yields 160 × 160 = 25600 bytes.
std::vector<uint8_t> fingerImage(unsigned mode) {
    if (mode > 2) return {};
    const unsigned width = kImageSides[mode][0];
    const unsigned height = kImageSides[mode][1];
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) pixels[size_t(y) * width + x] = static_cast<uint8_t>(x * 7 + y * 13 + mode);
    }
    return pixels;
}

// Handlers added without takingNoData check their own data length, except verifyList, which
// accepts any length.
void installFingerCommands(CommandDispatcher &dispatcher) {
    dispatcher.add(kEnrollStart, enrollStart);
    dispatcher.add(kVerifyRange, verifyRange);
    dispatcher.add(kVerifyList, verifyList);
    dispatcher.add(kGetStatus, takingNoData(getStatus));
    dispatcher.add(kAbort, takingNoData(abort));
    dispatcher.add(kCalibrate, takingNoData([](CommandContext &, const std::vector<uint8_t> &) { return answer(status::kOk); }));
    dispatcher.add(kDeleteRange, deleteRange);
    dispatcher.add(kDeleteAll, takingNoData(deleteAll));
    dispatcher.add(kIndexTable, takingNoData(indexTable));
    dispatcher.add(kBiosIndexTable, takingNoData(biosIndexTable));
    dispatcher.add(kReadRecords, readRecords);
    dispatcher.add(kWriteRecords, writeRecords);
    dispatcher.add(kImage0, takingNoData(image(0)));
    dispatcher.add(kImage1, takingNoData(image(1)));
    dispatcher.add(kImage2, takingNoData(image(2)));
}

// Must run after installFingerCommands, because it wraps the kIndexTable handler already in the
// table. Replies with kOk are padded with zeros or cut to the given byte count; other replies pass
// through unchanged.
void installFixedIndexTable(CommandDispatcher &dispatcher, size_t bytes) {
    const CommandHandler table = dispatcher.handler(kIndexTable);
    dispatcher.add(kIndexTable, [table, bytes](CommandContext &context, const std::vector<uint8_t> &data) {
        ModuleReply reply = table(context, data);
        if (reply.status == status::kOk) reply.data.resize(bytes, 0);
        return reply;
    });
}

}  // namespace bvemu
