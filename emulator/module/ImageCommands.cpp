// Commands of the image and secure-sensor editions of the module.
#include "emulator/module/ImageCommands.h"

#include <algorithm>
#include <set>

#include "emulator/module/DeviceCommands.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/module/ModuleAuthKeys.h"
#include "emulator/module/Sm2Decrypt.h"

namespace bvemu {

namespace {

constexpr uint8_t kCaptureFrame = 0x22;
constexpr uint8_t kGetSensorConfig = 0x46;
constexpr uint8_t kSetSensorConfig = 0x47;
constexpr uint8_t kFormat = 0xB2;
constexpr uint8_t kSign = 0xB4;
constexpr uint8_t kSetCommKey = 0xB5;

constexpr size_t kSensorConfigSize = 16;
constexpr size_t kChallengeSize = 32;
constexpr unsigned kFrameWidth = 64;
constexpr unsigned kFrameHeight = 40;
// Firmware family byte (as reported) of a module without features.
constexpr uint8_t kFeaturelessFamily = 0x08;

// The commands both editions keep of the full set.
const std::set<uint8_t> &sharedCommands() {
    // Built on the first call and shared afterwards. It holds 13 opcodes. kSign is not among them
    // and is added after keepOnly.
    static const std::set<uint8_t> commands = {0xA1, 0xA7, 0xA9, 0xB1, kSetCommKey, 0xB0, 0xFD, 0xFE,
                                               0x40, 0xF2, 0x43, 0x44, 0x45};
    return commands;
}

// A reply carrying only a status byte and no data; every other field keeps ModuleReply's defaults.
ModuleReply answer(uint8_t statusByte) {
    ModuleReply reply;
    reply.status = statusByte;
    return reply;
}

ModuleReply capture(CommandContext &, const std::vector<uint8_t> &data) {
    // Exactly one mode byte is required; an empty command or one with more bytes is refused.
    if (data.size() != 1) return answer(fingerStatus::kError);
    ModuleReply reply;
    reply.data = frameImage(data[0]);
    return reply;
}

ModuleReply sensorConfig(CommandContext &context, const std::vector<uint8_t> &) {
    ModuleReply reply;
    reply.data.assign(context.state.image.sensorConfig.begin(), context.state.image.sensorConfig.end());
    // Pads the three stored values with zeros up to the 16-byte answer.
    reply.data.resize(kSensorConfigSize, 0);
    return reply;
}

ModuleReply setSensorConfig(CommandContext &context, const std::vector<uint8_t> &data) {
    if (data.size() != kSensorConfigSize) return answer(fingerStatus::kError);
    // Only the first three of the 16 bytes are stored; the other 13 are neither checked nor kept,
    // so 0x46 answers zeros there.
    std::copy(data.begin(), data.begin() + 3, context.state.image.sensorConfig.begin());
    return ModuleReply{};
}

}  // namespace

ModuleReply signChallenge(CommandContext &context, const std::vector<uint8_t> &data) {
    if (data.size() != kChallengeSize) return answer(kDeviceCommandError);
    ImageState &image = context.state.image;
    // OtherKey swaps both halves to the channel test key pair, so the signature stays well formed
    // but verifies only under that pair.
    const bool other = image.signatureFault == SignatureFault::OtherKey;
    ModuleReply reply;
    // If signing fails, the command answers an error and nothing is added to challenges.
    if (!sm2SignDigest(other ? channelTestPrivateKey() : moduleAuthTestPrivateKey(),
                       other ? channelTestPublicKey() : moduleAuthTestPublicKey(), data, &reply.data))
        return answer(kDeviceCommandError);
    // The extra zero byte goes after r || s, so the first 64 bytes are still the real signature.
    if (image.signatureFault == SignatureFault::LongSignature) reply.data.push_back(0x00);
    // Appended only after a successful signature, so challenges grows by exactly 32 bytes per
    // signed command.
    image.challenges.insert(image.challenges.end(), data.begin(), data.end());
    return reply;
}

ModuleReply formatModule(CommandContext &context, const std::vector<uint8_t> &) {
    ++context.state.image.formats;
    return ModuleReply{};
}

// Mode 0 hands off to fingerImage. Any other mode builds 64 * 40 = 2560 pixels row by row, each
// wrapping modulo 256: mode 1, x = 2, y = 1 gives 10 + 11 + 17 = 38.
std::vector<uint8_t> frameImage(uint8_t mode) {
    if (mode == 0) return fingerImage(0);
    std::vector<uint8_t> pixels(size_t(kFrameWidth) * kFrameHeight);
    for (unsigned y = 0; y < kFrameHeight; ++y) {
        for (unsigned x = 0; x < kFrameWidth; ++x)
            pixels[size_t(y) * kFrameWidth + x] = static_cast<uint8_t>(x * 5 + y * 11 + mode * 17);
    }
    return pixels;
}

void installEditionCommands(CommandDispatcher &dispatcher, ModuleEdition edition) {
    // The match-on-chip edition returns before keepOnly, so its dispatcher keeps every command.
    if (edition == ModuleEdition::MatchOnChip) return;
    dispatcher.keepOnly(sharedCommands());

    // A module that takes no channel key does not know the command.
    const CommandHandler takeKey = dispatcher.handler(kSetCommKey);
    // The earlier 0xB5 handler, which keepOnly kept, is read before add replaces it, so the
    // wrapper calls that handler and not itself. If there was none, the command answers
    // kBadCommand.
    dispatcher.add(kSetCommKey, [takeKey](CommandContext &context, const std::vector<uint8_t> &data) {
        // noChannelKey is read on every call, so dropChannelKeyFeature takes effect even after the
        // commands are installed.
        if (context.state.image.noChannelKey || !takeKey) return answer(status::kBadCommand);
        return takeKey(context, data);
    });
    dispatcher.add(kSign, signChallenge);
    if (edition == ModuleEdition::Image) {
        dispatcher.add(kCaptureFrame, capture);
        dispatcher.add(kGetSensorConfig, takingNoData(sensorConfig));
        dispatcher.add(kSetSensorConfig, setSensorConfig);
    } else {
        dispatcher.add(kFormat, takingNoData(formatModule));
    }
}

// Only the first firmwareId byte changes; the rest of the identification stays as it was.
void dropChannelKeyFeature(ModuleState &state) {
    state.image.noChannelKey = true;
    state.firmwareId[0] = kFeaturelessFamily;
}

}  // namespace bvemu
