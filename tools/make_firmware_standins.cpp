// Writes the stand-in firmware images of the test and benchmark builds: one
// file <name>.bin per listed firmware, of exactly the listed size, the same
// bytes on every run. A stand-in is not firmware and must never reach a real
// module; its header says what it stands in for, so that the emulated loader
// can recognise it and come back at the version of its label.
//
// Header, 96 bytes, numbers little-endian:
//    0  8  "BVFWSTND"
//    8  2  header format, 1
//   10  2  header length, 96
//   12  4  image length (header included)
//   16  4  CRC-32 (IEEE 802.3) of the payload, bytes 96 to the image length
//   20 12  zero
//   32 32  firmware name, NUL-padded
//   64 32  version label, NUL-padded
//   96     payload: xorshift64* bytes seeded from the firmware name
//
// Usage: bv-make-firmware-standins OUTPUT_FOLDER
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Standin {
    const char *name;
    const char *label;
    size_t size;
};

const Standin kStandins[] = {
#define BV_FIRMWARE(name, label, size) {#name, label, size},
#include "devices/firmware/FirmwareList.def"
#undef BV_FIRMWARE
};

constexpr size_t kHeaderLength = 96;

uint32_t crc32(const unsigned char *data, size_t length) {
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void putLe(unsigned char *at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::vector<unsigned char> makeImage(const Standin &s) {
    std::vector<unsigned char> image(s.size, 0);
    uint64_t state = 0xCBF29CE484222325ull;  // FNV-1a of the name seeds the payload
    for (const char *p = s.name; *p; ++p) state = (state ^ static_cast<unsigned char>(*p)) * 0x100000001B3ull;
    if (state == 0) state = 1;
    for (size_t i = kHeaderLength; i < s.size;) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        uint64_t word = state * 0x2545F4914F6CDD1Dull;
        for (int k = 0; k < 8 && i < s.size; ++k, ++i, word >>= 8) image[i] = static_cast<unsigned char>(word);
    }
    memcpy(image.data(), "BVFWSTND", 8);
    putLe(&image[8], 1, 2);
    putLe(&image[10], kHeaderLength, 2);
    putLe(&image[12], static_cast<uint32_t>(s.size), 4);
    putLe(&image[16], crc32(image.data() + kHeaderLength, s.size - kHeaderLength), 4);
    memcpy(&image[32], s.name, strlen(s.name));
    memcpy(&image[64], s.label, strlen(s.label));
    return image;
}

bool writeFile(const std::string &path, const std::vector<unsigned char> &bytes) {
    const std::string temporary = path + ".tmp";
    FILE *f = fopen(temporary.c_str(), "wb");
    if (!f) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0 || !written) {
        remove(temporary.c_str());
        return false;
    }
    return rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    for (const Standin &s : kStandins) {
        if (s.size <= kHeaderLength || strlen(s.name) >= 32 || strlen(s.label) >= 32 || s.size > UINT32_MAX) {
            fprintf(stderr, "%s: %s does not fit a stand-in image\n", argv[0], s.name);
            return 1;
        }
        const std::string path = std::string(argv[1]) + "/" + s.name + ".bin";
        if (!writeFile(path, makeImage(s))) {
            fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
