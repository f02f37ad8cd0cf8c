// The module's fingerprint commands:
//   0x31 enrolment start   index BE16, presses (0: the module's own count), 0x00, option bits
//   0x32 verify a range    start index BE16, count BE16
//   0x33 verify a list     one index byte per candidate; none: every enrolled finger
//   0xF1 status            the next step of the running enrolment or verification
//   0xF2 abort             the running operation ends; the next status answers 0xE3
//   0x40 calibrate
//   0x0C delete a range    start index BE16, count BE16     0x0D delete every finger
//   0x1F index table       bitmap of the enrolled indexes, least significant bit first
//   0x1E BIOS index table  bitmap of the indexes in ModuleState::biosRecords
//   0xA6 read records      byte offset BE16, byte length BE16: that part of the record table
//   0xA5 write records     byte offset BE16, byte length BE16, the bytes
//   0x43 / 0x44 / 0x45     sensor image of mode 0 / 1 / 2 (fingerImage)
//
// The status command takes one event of the finger script per call:
//   enrolling   good press: one more press (the first names the finger); the
//               last one stores the template at the index and answers 0x00,
//               the others 0xE4. redundant 0xE5, bad image 0xE6, no finger
//               0xE7, partial 0xE8, lifted 0xEB. Timeout 0xEA ends the enrolment.
//   verifying   good press of finger X: 0x00 with the first candidate index
//               that holds X (index BE16, then kMatchScore BE16), or 0xE2 when
//               none does; either ends the verification. The other events as
//               for enrolment.
// The commands given without data above take none: with data they answer
// 0xFC and do nothing. A start, range or record request of another length
// answers 0xE2.
//
// With no event queued the status answers 0xE0 (waiting); with no operation
// running, 0xFA. Deleting a finger leaves the record table as it is.
//
// A module without a record table (ModuleConfig::recordTable false) answers
// 0xA5 and 0xA6 with 0xFC. The table is capacity x 64 bytes, zero at first; a
// range beyond it answers 0xE2, as does a request whose data is malformed.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/module/CommandDispatcher.h"

namespace bvemu {

constexpr size_t kRecordSize = 64;
// The detail value a verification match reports.
constexpr uint16_t kMatchScore = 0x0064;

// Status bytes of the fingerprint commands.
namespace fingerStatus {
constexpr uint8_t kWaiting = 0xE0;
constexpr uint8_t kError = 0xE2;
constexpr uint8_t kCancelled = 0xE3;
constexpr uint8_t kGoodFinger = 0xE4;
constexpr uint8_t kRedundant = 0xE5;
constexpr uint8_t kBadImage = 0xE6;
constexpr uint8_t kNoFinger = 0xE7;
constexpr uint8_t kPartial = 0xE8;
constexpr uint8_t kTimeout = 0xEA;
constexpr uint8_t kLiftFinger = 0xEB;
}  // namespace fingerStatus

// The image the module answers for mode 0, 1 or 2 (empty for any other).
std::vector<uint8_t> fingerImage(unsigned mode);

// The abort command's handler (0xF2), for command families that extend it.
ModuleReply abortOperation(CommandContext &context, const std::vector<uint8_t> &data);

void installFingerCommands(CommandDispatcher &dispatcher);

// The index table in the layout of the HID and serial modules: 0x1F answers
// exactly `bytes` bytes (indexes 0 to 8 x bytes - 1), whatever the capacity.
// Call after installFingerCommands.
void installFixedIndexTable(CommandDispatcher &dispatcher, size_t bytes);

}  // namespace bvemu
