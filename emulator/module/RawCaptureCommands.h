// Raw captures of the match-on-host modules (the G3 editions), added to an
// emulated module with installRawCaptureCommands:
//   0x20 capture start   one byte 0x01: the module captures until aborted
//   0x21 get image       the next step of the finger script while capturing:
//                        a good press answers 0x00 and a raw width x height
//                        image of the pressed finger; a redundant press the
//                        last image again; bad image 0xE6, no finger 0xE7,
//                        partial 0xE8, lifted 0xEB; a time-out 0xEA ends the
//                        capture; nothing queued 0xE0 (waiting). Not capturing: 0xFA.
//   0xF2 abort           ends the capture, then aborts as the finger commands do
//
// An image carries its finger's label L (0 to 15) in its brightness, as the
// stand-in algorithm kit reads it: every pixel lies in [16L + 4, 16L + 11],
// with a pattern that differs from one press to the next. A finger named by a
// decimal number 0 to 15 has that label; any other name a label derived from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/module/CommandDispatcher.h"

namespace bvemu {

class FingerModule;
class SerialModule;

constexpr uint8_t kCaptureStart = 0x20;
constexpr uint8_t kGetImage = 0x21;

struct RawCaptureConfig {
    unsigned width = 64;
    unsigned height = 80;
};

// The label of a finger name (see above).
int fingerLabel(const std::string &finger);
// The raw image of a press of a finger label.
std::vector<uint8_t> rawFingerImage(unsigned width, unsigned height, int label, unsigned press);

void installRawCaptureCommands(FingerModule &module, const RawCaptureConfig &config);
void installRawCaptureCommands(SerialModule &module, const RawCaptureConfig &config);

}  // namespace bvemu
