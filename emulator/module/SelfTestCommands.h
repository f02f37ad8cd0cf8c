// The module's factory self-tests and the KVRN platform's commands.
//
// installSelfTestCommands (every module kind):
//   0xFE [01] / [02]  the SM4 self-tests: answered 0x00
//   0xFE [00]         the SM2 self-test: answered 0x00 with kSM2SelfTestAnswer
//   0xFE other bytes  one byte: 0xE2; longer data goes on to the erase command
//                     installed before (0xFE with the clear guard block), or 0xFC
//   0x08              the device check: 0x00
//
// installKvrnCommands (the KVRN editions; the data live with the handlers,
// per finger slot of one byte):
//   0x50 self data    32 bytes, kept                      (other lengths 0xE2)
//   0x51 template     slot, the template (at least one byte), kept
//   0x52 template     slot: the template kept, or 0xE2 when the slot has none
//   0x53 hash         slot, 32 bytes, kept                (other lengths 0xE2)
//   0x54 hash         slot: the hash, or 0xE2
//   0x55 name         slot, a 96-byte name field, kept
//   0x56 name         slot: the name up to its first zero byte, then one zero
//                     byte (an empty name: one zero byte)
//   0x5F FIDO         the command bytes answered back reversed, then 90 00
//   0xA5 (no data)    the multi-finger flag byte (0xFF at first)
//   0xA6 [55] / [FF]  sets the flag (other values 0xE2)
// 0xA5 and 0xA6 with any other data go on to the record-table commands
// installed before (or 0xFC).
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/module/CommandDispatcher.h"

namespace bvemu {

constexpr uint8_t kSelfTestCommand = 0xFE;
constexpr uint8_t kDeviceCheckCommand = 0x08;
constexpr size_t kKvrnNameField = 96;

// The SM2 self-test's answer (64 bytes).
std::vector<uint8_t> sm2SelfTestAnswer();

void installSelfTestCommands(CommandDispatcher &dispatcher);
void installKvrnCommands(CommandDispatcher &dispatcher);

}  // namespace bvemu
