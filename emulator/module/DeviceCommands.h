// The module's device-management commands:
//   0xB1 the channel IV (16 fresh random bytes, kept as the channel's IV)
//   0xB5 the channel key, SM2-encrypted to the module's channel key pair; its
//        first 16 bytes key the channel from the next enciphered request on
//   0xB0 key import (taken, not used)
//   0xB7 presses per enrolment     0xA7 sensor id (64 bytes, id high byte first)
//   0xA9 version text              0xFC chip id
//   0xF3 / 0xF4 LED on / off
// Every command here but 0xB5 and 0xB0 takes no data: with data it answers
// 0xFC and does nothing.
#pragma once

#include "emulator/module/CommandDispatcher.h"

namespace bvemu {

// Status the module answers a request it cannot carry out with.
constexpr uint8_t kDeviceCommandError = 0xE2;
constexpr size_t kSensorIdReplySize = 64;

void installDeviceCommands(CommandDispatcher &dispatcher);

}  // namespace bvemu
