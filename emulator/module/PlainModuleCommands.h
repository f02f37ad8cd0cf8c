// Commands of the match-on-chip modules without a record table, added to an
// emulated module with FingerModule::addCommand (configure it with
// ModuleConfig::recordTable false so that 0xA5 and 0xA6 answer 0xFC):
//   0xA3 compare     two index bytes: 0x00 when both indexes hold the same
//                    finger, 0xE2 otherwise (an empty index never matches)
//   0x31 (BV212)     enrolment start with 21 data bytes: the usual 5, then the
//                    host's 16-byte system serial number, kept in lastSerial
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "emulator/module/CommandDispatcher.h"

namespace bvemu {

constexpr uint8_t kCompareRecords = 0xA3;

ModuleReply compareRecords(CommandContext &context, const std::vector<uint8_t> &data);

// The BV212 enrolment start; the serial bytes of the last accepted command in *lastSerial.
CommandHandler bv212EnrollStart(std::shared_ptr<std::vector<uint8_t>> lastSerial);

}  // namespace bvemu
