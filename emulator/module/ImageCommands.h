// The commands of the image and secure-sensor editions (ModuleConfig::edition).
//
// Both editions keep only these commands of the full set; every other command
// answers 0xFC:
//   0xA1 system parameters     0xA7 sensor id       0xA9 version text
//   0xB1 channel IV            0xB5 channel key     0xB0 key import
//   0xB4 signature             0xFD to the loader   0xFE erase
//   0x40 calibrate             0xF2 abort           0x43 / 0x44 / 0x45 images of mode 0 / 1 / 2
// The image edition adds:
//   0x22 capture               one mode byte: 0x00 the whole sensor image (frameImage(0)), any
//                              other a frame (frameImage(mode)); no byte or more than one: 0xE2
//   0x46 sensor parameters     the three values, then 13 zero bytes (16 bytes)
//   0x47 set sensor parameters 16 bytes, the first three are the values; any other size: 0xE2
// The secure-sensor edition adds:
//   0xB2 format                counted in ImageState::formats
//
// 0xB4 signs its 32 data bytes (any other size: 0xE2) as a ready SM2 digest
// with the module-authentication test key (ModuleAuthKeys.h), answering r || s;
// the challenge is kept in ImageState::challenges. Faults of the secure-sensor
// edition, set in ModuleState::image: SignatureFault::LongSignature answers 65
// bytes, SignatureFault::OtherKey signs with a key the host does not know, and
// dropChannelKeyFeature makes a module that takes no channel key.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/module/CommandDispatcher.h"

namespace bvemu {

// What 0x22 answers for a mode byte: the whole sensor image for 0, else a
// 64 x 40 frame whose pixels depend on the mode.
std::vector<uint8_t> frameImage(uint8_t mode);

// 0xB4: signs its 32 data bytes as a ready SM2 digest with the
// module-authentication test key and answers r || s (other sizes 0xE2); the
// challenge is kept in state.image.challenges.
ModuleReply signChallenge(CommandContext &context, const std::vector<uint8_t> &data);
// 0xB2: counted in state.image.formats.
ModuleReply formatModule(CommandContext &context, const std::vector<uint8_t> &data);

// Keeps the edition's commands and adds its own; the match-on-chip edition
// keeps the dispatcher as it is.
void installEditionCommands(CommandDispatcher &dispatcher, ModuleEdition edition);

// The module reports a firmware family without features (the host then sends
// no channel key) and answers 0xB5 with 0xFC. Call under the module's lock
// (FingerModule::withState).
void dropChannelKeyFeature(ModuleState &state);

}  // namespace bvemu
