/*
 * Checks a firmware image's header and payload and reads its name and version label into a
 * FirmwareStandin. parseFirmwareStandin runs its checks in a fixed order and returns the first
 * StandinCheck that fails: length, magic, format and header length, truncation, payload CRC-32,
 * then the two text fields. standinCheckName turns any result into a short text.
 */
#include "emulator/firmware_image/FirmwareStandin.h"

#include <string.h>

#include <utility>

namespace bvemu {
namespace {

constexpr char kMagic[8] = {'B', 'V', 'F', 'W', 'S', 'T', 'N', 'D'};
constexpr uint16_t kFormat = 1;
constexpr size_t kNameOffset = 32;
constexpr size_t kLabelOffset = 64;
constexpr size_t kTextField = 32;

// Reads a little-endian value from the last byte down; with bytes 34 12 and a count of 2 it gives
// 0x1234.
uint32_t le(const uint8_t *at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | at[i];
    return v;
}

// CRC-32 as in IEEE 802.3 (reflected 0x04C11DB7, initial and final 0xFFFFFFFF).
uint32_t crc32(const uint8_t *data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the reflected
        // polynomial is XORed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The NUL-terminated text of a field; false when it is empty or fills the field.
bool fieldText(const uint8_t *field, std::string &out) {
    const void *nul = memchr(field, 0, kTextField);
    // A NUL at the first byte means empty text, and no NUL within the 32 bytes means the text runs
    // unterminated; both fail.
    if (!nul || nul == field) return false;
    out.assign(reinterpret_cast<const char *>(field), static_cast<const uint8_t *>(nul) - field);
    return true;
}

}  // namespace

StandinCheck parseFirmwareStandin(const uint8_t *data, size_t length, FirmwareStandin *out) {
    if (!data || length < kStandinHeaderLength) return StandinCheck::TooShort;
    if (memcmp(data, kMagic, sizeof kMagic) != 0) return StandinCheck::BadMagic;
    // Read once here because both the header check and the truncation check need it.
    const size_t imageLength = le(data + 12, 4);
    if (le(data + 8, 2) != kFormat || le(data + 10, 2) != kStandinHeaderLength || imageLength < kStandinHeaderLength)
        return StandinCheck::BadHeader;
    if (length < imageLength) return StandinCheck::Truncated;
    // Only the bytes from the end of the header up to imageLength are checked, so trailing padding
    // is ignored; an image of exactly 96 bytes must carry a CRC of 0.
    if (crc32(data + kStandinHeaderLength, imageLength - kStandinHeaderLength) != le(data + 16, 4))
        return StandinCheck::BadChecksum;
    // Filled locally so that out stays untouched when a text field fails.
    FirmwareStandin standin;
    if (!fieldText(data + kNameOffset, standin.name) || !fieldText(data + kLabelOffset, standin.label))
        return StandinCheck::BadText;
    standin.imageLength = imageLength;
    if (out) *out = std::move(standin);
    return StandinCheck::Ok;
}

const char *standinCheckName(StandinCheck check) {
    switch (check) {
    case StandinCheck::Ok: return "ok";
    case StandinCheck::TooShort: return "too-short";
    case StandinCheck::BadMagic: return "bad-magic";
    case StandinCheck::BadHeader: return "bad-header";
    case StandinCheck::Truncated: return "truncated";
    case StandinCheck::BadChecksum: return "bad-checksum";
    case StandinCheck::BadText: return "bad-text";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

}  // namespace bvemu
