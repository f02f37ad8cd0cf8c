/*
 * Emulates raw image capture: a start command sets a capturing flag, and get-image consumes one
 * finger-script step per call and answers an image or a finger status. Abort clears the flag. The
 * three handlers of one install share one CaptureState through a shared pointer, holding the flag,
 * a press counter and the last image.
 */
#include "emulator/module/RawCaptureCommands.h"

#include <cstdlib>
#include <memory>

#include "emulator/module/FingerCommands.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/ModuleTypes.h"
#include "emulator/serial/SerialModule.h"

namespace bvemu {

namespace {

constexpr int kLabels = 16;

// What one module's captures remember; used under the module's lock.
struct CaptureState {
    bool capturing = false;
    unsigned presses = 0;
    std::vector<uint8_t> last;
};

ModuleReply answer(uint8_t statusByte) {
    ModuleReply reply;
    reply.status = statusByte;
    return reply;
}

}  // namespace

int fingerLabel(const std::string &finger) {
    // Names "0" to "15" (also "07") map to that number; "16" and longer names fall through to the
    // hash, which also lands in 0 to 15.
    if (!finger.empty() && finger.size() <= 2 && finger.find_first_not_of("0123456789") == std::string::npos) {
        const int value = std::atoi(finger.c_str());
        if (value < kLabels) return value;
    }
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : finger) hash = (hash ^ c) * 16777619u;
    return static_cast<int>(hash % kLabels);
}

std::vector<uint8_t> rawFingerImage(unsigned width, unsigned height, int label, unsigned press) {
    std::vector<uint8_t> image(size_t(width) * height);
    for (size_t i = 0; i < image.size(); ++i) {
        // Each pixel is 16·label + 4 + (7i + 13·press) mod 8: label 3, press 0 gives 52, 59, 58
        // and so on.
        image[i] = static_cast<uint8_t>(16 * label + 4 + (i * 7 + size_t(press) * 13) % 8);
    }
    return image;
}

namespace {

// The three handlers, for any module's addCommand.
template <class Module>
void installOn(Module &module, const RawCaptureConfig &config) {
    auto state = std::make_shared<CaptureState>();
    module.addCommand(kCaptureStart, [state](CommandContext &, const std::vector<uint8_t> &data) {
        if (data.size() != 1 || data[0] != 0x01) return answer(fingerStatus::kError);
        state->capturing = true;
        return answer(status::kOk);
    });
    module.addCommand(kGetImage, takingNoData([state, config](CommandContext &context, const std::vector<uint8_t> &) {
        if (!state->capturing) return answer(status::kStateInvalid);
        std::deque<FingerEvent> &fingers = context.state.fingers;
        if (fingers.empty()) return answer(fingerStatus::kWaiting);
        const FingerEvent event = fingers.front();
        fingers.pop_front();
        switch (event.kind) {
        case FingerEventKind::GoodPress:
            // presses counts the good presses of every finger together, so each new image differs
            // in pattern from the one before.
            state->last = rawFingerImage(config.width, config.height, fingerLabel(event.finger), state->presses++);
            break;
        case FingerEventKind::Redundant:
            // A redundant press repeats the last image, or answers bad image when there is none
            // yet.
            if (state->last.empty()) return answer(fingerStatus::kBadImage);
            break;
        case FingerEventKind::BadImage: return answer(fingerStatus::kBadImage);
        case FingerEventKind::NoFinger: return answer(fingerStatus::kNoFinger);
        case FingerEventKind::Partial: return answer(fingerStatus::kPartial);
        case FingerEventKind::Lifted: return answer(fingerStatus::kLiftFinger);
        case FingerEventKind::Timeout:
            // A time-out ends the capture; get-image then answers state-invalid until a new start.
            state->capturing = false;
            return answer(fingerStatus::kTimeout);
        }
        ModuleReply reply;
        reply.data = state->last;
        return reply;
    }));
    module.addCommand(0xF2, takingNoData([state](CommandContext &context, const std::vector<uint8_t> &data) {
        // Clearing the flag first makes later get-image calls answer state-invalid, whatever
        // abortOperation does.
        state->capturing = false;
        return abortOperation(context, data);
    }));
}

}  // namespace

void installRawCaptureCommands(FingerModule &module, const RawCaptureConfig &config) { installOn(module, config); }

void installRawCaptureCommands(SerialModule &module, const RawCaptureConfig &config) { installOn(module, config); }

}  // namespace bvemu
