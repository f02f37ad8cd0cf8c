// Device-management commands of the module.
#include "emulator/module/DeviceCommands.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "emulator/module/Sm2Decrypt.h"

namespace bvemu {

namespace {

constexpr uint8_t kImportCommKey = 0xB0;
constexpr uint8_t kGetSessionMaterial = 0xB1;
constexpr uint8_t kSetCommKey = 0xB5;
constexpr uint8_t kGetEnrollCount = 0xB7;
constexpr uint8_t kGetSensorId = 0xA7;
constexpr uint8_t kGetVersion = 0xA9;
constexpr uint8_t kLedOn = 0xF3;
constexpr uint8_t kLedOff = 0xF4;
constexpr uint8_t kGetUniqueId = 0xFC;
constexpr size_t kChannelBlock = 16;

// Status kDeviceCommandError with no data, the answer to every failure in this file.
ModuleReply error() {
    ModuleReply reply;
    reply.status = kDeviceCommandError;
    return reply;
}

// OPENSSL_cleanse overwrites the bytes before clear, so the key material does not stay in the
// vector's storage.
void wipe(std::vector<uint8_t> &bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

// If RAND_bytes fails, the previous channelIv is kept and the error status returned; otherwise the
// same 16 bytes are both stored and sent.
ModuleReply sessionMaterial(CommandContext &context, const std::vector<uint8_t> &) {
    std::vector<uint8_t> iv(kChannelBlock);
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) return error();
    context.state.channelIv = iv;
    ModuleReply reply;
    reply.data = std::move(iv);
    return reply;
}

// Any SM2 plaintext of at least 16 bytes is accepted, and only its first 16 bytes are kept: a
// 32-byte plaintext keys the channel with bytes 0 to 15.
ModuleReply setCommKey(CommandContext &context, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> key;
    if (!sm2Decrypt(channelTestPrivateKey(), channelTestPublicKey(), data, &key)) return error();
    if (key.size() < kChannelBlock) {
        wipe(key);
        return error();
    }
    // The old key is wiped only after the new one has decrypted and passed the length check, so a
    // failed request leaves the previous key in place.
    wipe(context.state.channelKey);
    context.state.channelKey.assign(key.begin(), key.begin() + kChannelBlock);
    wipe(key);
    return ModuleReply{};
}

// Accepts any data and changes nothing.
ModuleReply importCommKey(CommandContext &, const std::vector<uint8_t> &) { return ModuleReply{}; }

ModuleReply enrollCount(CommandContext &context, const std::vector<uint8_t> &) {
    ModuleReply reply;
    reply.data.push_back(context.state.enrollPresses);
    return reply;
}

ModuleReply sensorId(CommandContext &context, const std::vector<uint8_t> &) {
    ModuleReply reply;
    reply.data.assign(kSensorIdReplySize, 0);
    // The 16-bit id is written high byte first into a zeroed 64-byte reply: id 0x1234 gives 12 34
    // followed by 62 zeros.
    reply.data[0] = static_cast<uint8_t>(context.state.sensorId >> 8);
    reply.data[1] = static_cast<uint8_t>(context.state.sensorId);
    return reply;
}

ModuleReply version(CommandContext &context, const std::vector<uint8_t> &) {
    ModuleReply reply;
    reply.data.assign(context.state.version.begin(), context.state.version.end());
    return reply;
}

ModuleReply uniqueId(CommandContext &context, const std::vector<uint8_t> &) {
    ModuleReply reply;
    reply.data = context.state.chipId;
    return reply;
}

}  // namespace

void installDeviceCommands(CommandDispatcher &dispatcher) {
    dispatcher.add(kGetSessionMaterial, takingNoData(sessionMaterial));
    // setCommKey and importCommKey are installed without takingNoData because they carry data.
    dispatcher.add(kSetCommKey, setCommKey);
    dispatcher.add(kImportCommKey, importCommKey);
    dispatcher.add(kGetEnrollCount, takingNoData(enrollCount));
    dispatcher.add(kGetSensorId, takingNoData(sensorId));
    dispatcher.add(kGetVersion, takingNoData(version));
    dispatcher.add(kGetUniqueId, takingNoData(uniqueId));
    dispatcher.add(kLedOn, takingNoData([](CommandContext &context, const std::vector<uint8_t> &) {
        context.state.ledOn = true;
        return ModuleReply{};
    }));
    dispatcher.add(kLedOff, takingNoData([](CommandContext &context, const std::vector<uint8_t> &) {
        context.state.ledOn = false;
        return ModuleReply{};
    }));
}

}  // namespace bvemu
