// The editions an emulated module can play, and the state of the image and
// secure-sensor editions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace bvemu {

// MatchOnChip: every command family (the default). Image: a module that only
// captures (calibrate, abort, images, frames, sensor parameters) beside the
// system, channel and firmware commands. SecureSensor: the image module that
// proves itself by an SM2 signature at start-up; no frames, no sensor
// parameters, a format command.
enum class ModuleEdition { MatchOnChip, Image, SecureSensor };

// How the secure-sensor module answers the signature command (0xB4).
enum class SignatureFault {
    None,           // r || s by the module-authentication test key, 64 bytes
    LongSignature,  // the same with one byte more (65 bytes)
    OtherKey,       // 64 bytes, signed by a key the host does not know
};

struct ImageState {
    // The three sensor parameters: 0x47 sets them, 0x46 answers them.
    std::array<uint8_t, 3> sensorConfig = {0x20, 0x08, 0x80};
    SignatureFault signatureFault = SignatureFault::None;
    // The module takes no channel key: 0xB5 answers 0xFC (set with
    // dropChannelKeyFeature, which also changes the firmware identification).
    bool noChannelKey = false;
    std::vector<uint8_t> challenges;  // every challenge 0xB4 signed, 32 bytes each, oldest first
    unsigned formats = 0;             // 0xB2 commands carried out
};

}  // namespace bvemu
