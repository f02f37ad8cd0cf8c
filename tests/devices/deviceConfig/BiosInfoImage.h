// Builds images of the firmware's user-info file for tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "devices/deviceConfig/bios_info/user_info.h"

namespace bvtest {

struct BiosUser {
    BiosUser(std::string n, uint8_t id, uint8_t f, std::string b = "", uint16_t y = 0, uint8_t m = 0, uint8_t d = 0,
             uint32_t v = 0)
        : name(std::move(n)), bioId(id), flags(f), block(std::move(b)), year(y), month(m), day(d), value(v) {}
    std::string name;  // up to 32 bytes; a 32-byte name has no NUL in the file
    uint8_t bioId;
    uint8_t flags;      // the record's flags byte (bit 5: in use)
    std::string block;  // up to 128 bytes
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint32_t value;
};

// Ten records; users beyond the list stay all zero.
inline std::string biosInfoImage(const std::initializer_list<BiosUser> &users) {
    std::string image(kBiosInfoFileSize, '\0');
    std::memset(&image[0], 0xA5, kBiosInfoHeaderSize);  // header bytes are never read
    size_t i = 0;
    for (const auto &u : users) {
        char *r = &image[kBiosInfoHeaderSize + i * kBiosUserRecordSize];
        std::memcpy(r, u.name.data(), std::min<size_t>(u.name.size(), 32));
        std::memcpy(r + 32, u.block.data(), std::min<size_t>(u.block.size(), 128));
        r[196] = static_cast<char>(u.year & 0xFF);
        r[197] = static_cast<char>(u.year >> 8);
        r[198] = static_cast<char>(u.month);
        r[199] = static_cast<char>(u.day);
        for (int b = 0; b < 4; ++b) r[228 + b] = static_cast<char>((u.value >> (8 * b)) & 0xFF);
        r[233] = static_cast<char>(u.flags);
        r[236] = static_cast<char>(u.bioId);
        ++i;
    }
    return image;
}

}  // namespace bvtest
