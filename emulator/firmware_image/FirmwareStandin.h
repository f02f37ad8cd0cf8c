// Recognises the stand-in firmware images of the test builds. A stand-in
// starts with a 96-byte header naming the firmware it stands in for and its
// version label; an emulated loader that received one comes back as an
// application module at that label. The layout is in emulator/README.md.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace bvemu {

enum class StandinCheck {
    Ok,
    TooShort,     // fewer bytes than a header
    BadMagic,     // not a stand-in
    BadHeader,    // unknown format or header length, an image length below the header
    Truncated,    // fewer bytes than the image length the header gives
    BadChecksum,  // the payload's CRC-32 does not match
    BadText,      // a name or label that is empty or not NUL-terminated in its field
};

struct FirmwareStandin {
    std::string name;    // "bld_3072"
    std::string label;   // "V3.0.72_01|": the version text of the updated module
    size_t imageLength;  // bytes of the image; anything after them (block padding) is not part of it
};

constexpr size_t kStandinHeaderLength = 96;

// Reads the stand-in at the start of `data` (`length` bytes, which may run on
// past the image, e.g. the 0xFF padding of the last transfer block) and checks
// its payload. `out` is filled only on Ok.
StandinCheck parseFirmwareStandin(const uint8_t *data, size_t length, FirmwareStandin *out);

// "ok", "too-short", "bad-magic", "bad-header", "truncated", "bad-checksum", "bad-text".
const char *standinCheckName(StandinCheck check);

}  // namespace bvemu
