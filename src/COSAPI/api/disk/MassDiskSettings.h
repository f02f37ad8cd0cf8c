// Settings of the mass-storage disks (the QuorinEx disks, COS types 250 and
// 251, and the SKF disks, 248, 249 and 253): the built-in values their
// firmware must know as well, and the bounds of the BV206 disks' reply wait,
// defined once here. A test or an embedding program changes them through the
// setters below (internal: the driver library does not export them).
//
//   PIN block table      32 entries, 16 of them 1: the positions of the verify
//                        block that carry challenge ^ PIN, in order; the 0
//                        positions are filler
//   change block table   32 entries, 16 of them 1: the positions of the change
//                        block that carry the new PIN, in order; the 0
//                        positions carry the old PIN
//   format guard         16 bytes: the data of the SKF disks' format command
//   clear guard          32 bytes: the data of the SKF disks' firmware clear
//   loader guard         4 bytes: the data of the SKF disks' switch to the loader
//   reply queue limit    how many replies to other commands a BV206 QuorinEx
//                        disk object keeps for later claimants
//   reply wait limit     how long, in milliseconds on the transports' clock, a
//                        BV206 QuorinEx disk object waits in total for the reply
//                        to one of its commands while replies to others arrive
//
// The tables and guards are placeholders of this library (the emulated disks
// start from the same values); a deployment against real disks sets the
// family's own values before connecting.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>

namespace cosapi {
namespace massdisk {

constexpr size_t kPinLength = 16;
constexpr size_t kChallengeLength = 16;
constexpr size_t kPinBlockLength = 32;
constexpr size_t kFormatGuardLength = 16;
constexpr size_t kClearGuardLength = 32;
constexpr size_t kLoaderGuardLength = 4;

constexpr size_t kDefaultReplyQueueLimit = 16;
constexpr uint64_t kDefaultReplyWaitLimitMs = 99999;

// One entry per block position: 1 marks a PIN position (verify block) or a
// new-PIN position (change block).
using SelectionTable = std::array<unsigned char, kPinBlockLength>;

SelectionTable pinBlockTable();
// Replaces the table; false (nothing changed) unless every entry is 0 or 1
// and exactly kPinLength of them are 1.
bool setPinBlockTable(const SelectionTable &table);
SelectionTable changeBlockTable();
bool setChangeBlockTable(const SelectionTable &table);

// Copy the guard into out (its length); the setters answer false (nothing
// changed) unless length is the guard's length.
void formatGuard(unsigned char *out);
bool setFormatGuard(const unsigned char *guard, size_t length);
void clearGuard(unsigned char *out);
bool setClearGuard(const unsigned char *guard, size_t length);
void loaderGuard(unsigned char *out);
bool setLoaderGuard(const unsigned char *guard, size_t length);

size_t replyQueueLimit();
// At least 1; 0 is taken as 1.
void setReplyQueueLimit(size_t count);
uint64_t replyWaitLimitMs();
void setReplyWaitLimitMs(uint64_t milliseconds);

// Puts every setting of this header back to its default.
void resetSettings();

}  // namespace massdisk
}  // namespace cosapi
