/*
 * Installs module command handlers on a CommandDispatcher: one set for the factory self-tests and
 * the device check, and one for the KVRN commands that keep data between calls. The KVRN handlers
 * share one KvrnStore through a shared_ptr that each lambda captures, so the data live as long as
 * any of the handlers and a later get sees what a set stored. Where a command byte already has a
 * handler, earlier() captures it at install time, and the new handler passes data of another shape
 * on to it. These functions must therefore run after the commands they wrap are installed.
 */
#include "emulator/module/SelfTestCommands.h"

#include <algorithm>
#include <map>
#include <memory>

namespace bvemu {

namespace {

// Refusal status, answered to requests of the wrong shape or for an empty slot.
constexpr uint8_t kRefused = 0xE2;
constexpr uint8_t kSM4TestOne = 0x01;
constexpr uint8_t kSM4TestTwo = 0x02;
constexpr uint8_t kSM2Test = 0x00;

constexpr uint8_t kSetSelfData = 0x50;
constexpr uint8_t kSetTemplate = 0x51;
constexpr uint8_t kGetTemplate = 0x52;
constexpr uint8_t kSetHash = 0x53;
constexpr uint8_t kGetHash = 0x54;
constexpr uint8_t kSetName = 0x55;
constexpr uint8_t kGetName = 0x56;
constexpr uint8_t kFido = 0x5F;
constexpr uint8_t kGetMultiFinger = 0xA5;
constexpr uint8_t kSetMultiFinger = 0xA6;
constexpr size_t kSelfDataSize = 32;
constexpr size_t kHashSize = 32;
constexpr uint8_t kFlagSet = 0x55;
constexpr uint8_t kFlagClear = 0xFF;

ModuleReply statusOnly(uint8_t status) {
    ModuleReply reply;
    reply.status = status;
    return reply;
}

ModuleReply answer(std::vector<uint8_t> data) {
    ModuleReply reply;
    reply.data = std::move(data);
    return reply;
}

// The handler installed before for a command byte, or one that answers 0xFC.
CommandHandler earlier(const CommandDispatcher &dispatcher, uint8_t command) {
    // Looked up once, at install time: the returned handler stays fixed even if another one is
    // added for this byte later.
    CommandHandler handler = dispatcher.handler(command);
    if (handler) return handler;
    return [](CommandContext &, const std::vector<uint8_t> &) { return statusOnly(status::kBadCommand); };
}

// What the KVRN platform keeps on the module.
struct KvrnStore {
    std::vector<uint8_t> selfData;
    std::map<uint8_t, std::vector<uint8_t>> templates;
    std::map<uint8_t, std::vector<uint8_t>> hashes;
    std::map<uint8_t, std::vector<uint8_t>> names;
    // Starts cleared (0xFF); only 0xA6 with 0x55 or 0xFF changes it.
    uint8_t multiFinger = kFlagClear;
};

// A slot's value, or 0xE2 when the slot holds none (or the request is not one slot byte).
ModuleReply slotValue(const std::map<uint8_t, std::vector<uint8_t>> &values, const std::vector<uint8_t> &data) {
    // Example: data {0x03} looks up slot 3, while {} or {0x03, 0x00} are refused before any
    // lookup.
    if (data.size() != 1) return statusOnly(kRefused);
    auto it = values.find(data[0]);
    if (it == values.end()) return statusOnly(kRefused);
    return answer(it->second);
}

}  // namespace

std::vector<uint8_t> sm2SelfTestAnswer() {
    std::vector<uint8_t> bytes(64);
    // Each byte is 0x30 + 7·i cut to eight bits: i = 0 gives 0x30, i = 1 gives 0x37, and i = 36
    // gives 0x12C, kept as 0x2C. Every call returns the same bytes.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x30 + i * 7);
    return bytes;
}

void installSelfTestCommands(CommandDispatcher &dispatcher) {
    // Taken before add() so the new 0xFE handler can pass empty or longer data on to whatever
    // answered 0xFE before it.
    const CommandHandler erase = earlier(dispatcher, kSelfTestCommand);
    dispatcher.add(kSelfTestCommand, [erase](CommandContext &context, const std::vector<uint8_t> &data) {
        if (data.size() != 1) return erase(context, data);
        if (data[0] == kSM4TestOne || data[0] == kSM4TestTwo) return statusOnly(status::kOk);
        if (data[0] == kSM2Test) return answer(sm2SelfTestAnswer());
        return statusOnly(kRefused);
    });
    dispatcher.add(kDeviceCheckCommand, [](CommandContext &, const std::vector<uint8_t> &data) {
        // Any data at all sent with the device check is refused.
        return statusOnly(data.empty() ? status::kOk : kRefused);
    });
}

void installKvrnCommands(CommandDispatcher &dispatcher) {
    auto store = std::make_shared<KvrnStore>();
    dispatcher.add(kSetSelfData, [store](CommandContext &, const std::vector<uint8_t> &data) {
        if (data.size() != kSelfDataSize) return statusOnly(kRefused);
        store->selfData = data;
        return statusOnly(status::kOk);
    });
    dispatcher.add(kSetTemplate, [store](CommandContext &, const std::vector<uint8_t> &data) {
        if (data.size() < 2) return statusOnly(kRefused);
        // Byte 0 picks the slot and the rest becomes its template, replacing any earlier one;
        // operator[] creates the slot on first use.
        store->templates[data[0]].assign(data.begin() + 1, data.end());
        return statusOnly(status::kOk);
    });
    dispatcher.add(kGetTemplate, [store](CommandContext &, const std::vector<uint8_t> &data) {
        return slotValue(store->templates, data);
    });
    dispatcher.add(kSetHash, [store](CommandContext &, const std::vector<uint8_t> &data) {
        // Exactly 33 bytes: one slot byte and a 32-byte hash.
        if (data.size() != 1 + kHashSize) return statusOnly(kRefused);
        store->hashes[data[0]].assign(data.begin() + 1, data.end());
        return statusOnly(status::kOk);
    });
    dispatcher.add(kGetHash, [store](CommandContext &, const std::vector<uint8_t> &data) {
        return slotValue(store->hashes, data);
    });
    dispatcher.add(kSetName, [store](CommandContext &, const std::vector<uint8_t> &data) {
        // The name field is stored whole, zero bytes included; trimming happens only when 0x56
        // reads it back.
        if (data.size() != 1 + kKvrnNameField) return statusOnly(kRefused);
        store->names[data[0]].assign(data.begin() + 1, data.end());
        return statusOnly(status::kOk);
    });
    dispatcher.add(kGetName, [store](CommandContext &, const std::vector<uint8_t> &data) {
        ModuleReply reply = slotValue(store->names, data);
        if (reply.status != status::kOk) return reply;
        // Cut at the first zero, then end with exactly one zero. A stored "AB" followed by 94
        // zeros comes back as 'A', 'B', 0, while a field with no zero keeps all 96 bytes and gains
        // a 97th.
        auto end = std::find(reply.data.begin(), reply.data.end(), 0);
        reply.data.erase(end, reply.data.end());
        reply.data.push_back(0);
        return reply;
    });
    dispatcher.add(kFido, [](CommandContext &, const std::vector<uint8_t> &data) {
        if (data.empty()) return statusOnly(kRefused);
        // Example: request 01 02 03 answers 03 02 01 90 00.
        std::vector<uint8_t> back(data.rbegin(), data.rend());
        back.push_back(0x90);
        back.push_back(0x00);
        return answer(back);
    });
    const CommandHandler writeRecords = earlier(dispatcher, kGetMultiFinger);
    // With data, 0xA5 is not a read of this flag and goes on to the handler installed before for
    // 0xA5.
    dispatcher.add(kGetMultiFinger, [store, writeRecords](CommandContext &context, const std::vector<uint8_t> &data) {
        if (!data.empty()) return writeRecords(context, data);
        return answer({store->multiFinger});
    });
    const CommandHandler readRecords = earlier(dispatcher, kSetMultiFinger);
    dispatcher.add(kSetMultiFinger, [store, readRecords](CommandContext &context, const std::vector<uint8_t> &data) {
        if (data.size() != 1) return readRecords(context, data);
        // A single byte other than 0x55 or 0xFF is refused here and is not passed on.
        if (data[0] != kFlagSet && data[0] != kFlagClear) return statusOnly(kRefused);
        store->multiFinger = data[0];
        return statusOnly(status::kOk);
    });
}

}  // namespace bvemu
