// The header every command must carry, as the token checks it before the
// command's own handler runs: the ISO case (which length fields it has), P1,
// P2 and Le. A field a command does not use must be 00; an Le the command
// fixes must be that Le. Instructions that serve both the token commands and
// the fingerprint set (F1 to F4, F6) carry the shapes of both.
#include "emulator/token/SkfToken.h"

#include <map>
#include <vector>

namespace bvemu {
namespace token {

namespace {

constexpr int kAny = -1;

enum Case : unsigned {
    C1 = 1u << 1,
    C2 = 1u << 2,
    C3 = 1u << 3,
    C4 = 1u << 4,
};

struct Shape {
    unsigned cases;
    int p1 = 0;  // kAny: the command reads it
    int p2 = 0;
    int le = 0;  // cases 2 and 4; kAny: the command reads it
};

Shape data(int p1 = 0, int p2 = 0) { return Shape{C3, p1, p2, 0}; }
Shape expect(int le, int p1 = 0, int p2 = 0) { return Shape{C2, p1, p2, le}; }
Shape dataExpect(int le, int p1 = 0, int p2 = 0) { return Shape{C4, p1, p2, le}; }

const std::map<uint8_t, std::vector<Shape>> &shapes() {
    static const std::map<uint8_t, std::vector<Shape>> table = {
        // device, authentication, PINs
        {0x02, {data()}},
        {0x04, {expect(0)}},
        {0x10, {data(0, kAny)}},
        {0x12, {data(0, kAny)}},
        {0x14, {dataExpect(3, 0, kAny)}},
        {0x16, {data(0, kAny)}},
        {0x18, {data(0, kAny)}},
        {0x1A, {data()}},
        {0x1C, {data()}},
        {0x50, {expect(kAny)}},
        {0xED, {data()}},
        // applications and files (P1 P2 of 30 to 36: the application id)
        {0x20, {data()}},
        {0x22, {expect(0)}},
        {0x24, {data()}},
        {0x26, {dataExpect(10)}},
        {0x28, {data()}},
        {0x30, {data(kAny, kAny)}},
        {0x32, {data(kAny, kAny)}},
        {0x34, {expect(0, kAny, kAny)}},
        {0x36, {dataExpect(12, kAny, kAny)}},
        {0x38, {dataExpect(kAny)}},
        {0x3A, {data()}},
        // containers and certificates (P1 of 4E: the certificate kind)
        {0x40, {dataExpect(2)}},
        {0x42, {dataExpect(2)}},
        {0x44, {data()}},
        {0x46, {data()}},
        {0x48, {data()}},
        {0x4A, {dataExpect(11)}},
        {0x4C, {data()}},
        {0x4E, {dataExpect(0, kAny)}},
        // SM2 (P1 of 74: the sign type; of 88: the key kind)
        {0x70, {dataExpect(0)}},
        {0x72, {data()}},
        {0x74, {dataExpect(0, kAny)}},
        {0x76, {data()}},
        {0x78, {dataExpect(0)}},
        {0x7A, {dataExpect(0)}},
        {0x7C, {dataExpect(0)}},
        {0x7E, {dataExpect(0)}},
        {0x80, {dataExpect(0)}},
        {0x82, {dataExpect(0)}},
        {0x84, {dataExpect(0)}},
        {0x86, {dataExpect(4)}},
        {0x88, {dataExpect(0, kAny)}},
        // session keys, SM4, digests (P2 of B4: the hash code), MACs, HMACs
        {0xA0, {data(), dataExpect(2)}},
        {0xA2, {dataExpect(2)}},
        {0x8C, {dataExpect(2)}},
        {0xA4, {data()}},
        {0xA6, {dataExpect(0)}},
        {0xA8, {data()}},
        {0xAA, {data()}},
        {0xAC, {data()}},
        {0xAE, {data()}},
        {0xB0, {data()}},
        {0xB2, {data()}},
        {0xB4, {data(0, kAny)}},
        {0xB6, {data()}},
        {0xB8, {data()}},
        {0xBA, {data()}},
        {0xBC, {data()}},
        {0xBE, {dataExpect(16)}},
        {0xC0, {data()}},
        {0xC2, {dataExpect(16)}},
        {0xC4, {dataExpect(0)}},
        {0xE8, {data()}},
        {0xEA, {dataExpect(kAny)}},
        {0xEC, {data()}},
        {0xEE, {dataExpect(kAny)}},
        {0xF8, {dataExpect(0)}},
        {0xFA, {dataExpect(0)}},
        // RSA (P1 P2 of 58 and 5E: the sign mode and the hash code)
        {0x52, {dataExpect(kAny)}},
        {0x54, {dataExpect(0)}},
        {0x56, {data()}},
        {0x58, {data(kAny, kAny), dataExpect(0, kAny, kAny)}},
        {0x5A, {data()}},
        {0x5C, {dataExpect(kAny)}},
        {0x5E, {data(kAny, kAny)}},
        {0x60, {data()}},
        {0x62, {data()}},
        {0x8A, {dataExpect(kAny)}},
        {0xF0, {dataExpect(kAny)}},
        // token commands and the fingerprint set on one instruction: the
        // token's case 4, the fingerprint's case 2 or its selector data
        {0xF1, {dataExpect(0), expect(0), data()}},
        {0xF2, {dataExpect(0), expect(0), data()}},
        {0xF3, {dataExpect(0), expect(0, kAny), data(kAny)}},
        {0xF4, {dataExpect(0), expect(0)}},
        {0xF6, {dataExpect(0), expect(0, 0x80), data(0x80)}},
        // the fingerprint set alone (P1 of F5: 0 the state, 1 the matches)
        {0x7F, {expect(0)}},
        {0xF5, {expect(0, 0), expect(0, 1)}},
    };
    return table;
}

bool fits(int rule, uint32_t value) { return rule == kAny || static_cast<uint32_t>(rule) == value; }

// The case and Le fit; a case 3 command without data comes as CLA INS P1 P2
// 00 00 00, which reads as case 2 with Le 0.
bool lengthsFit(const Shape &shape, const CommandApdu &apdu) {
    switch (apdu.form) {
        case 1: return (shape.cases & C1) != 0;
        case 2: return ((shape.cases & C2) != 0 && fits(shape.le, apdu.le)) || ((shape.cases & C3) != 0 && apdu.le == 0);
        case 3: return (shape.cases & C3) != 0;
        case 4: return (shape.cases & C4) != 0 && fits(shape.le, apdu.le);
        default: return false;
    }
}

}  // namespace

std::optional<uint16_t> headerRefusal(const CommandApdu &apdu) {
    const auto found = shapes().find(apdu.ins);
    if (found == shapes().end()) return std::nullopt;
    bool lengthsMatched = false;
    for (const Shape &shape : found->second) {
        if (!lengthsFit(shape, apdu)) continue;
        lengthsMatched = true;
        if (fits(shape.p1, apdu.p1) && fits(shape.p2, apdu.p2)) return std::nullopt;
    }
    return lengthsMatched ? sw::kWrongP1P2 : sw::kWrongLength;
}

}  // namespace token
}  // namespace bvemu
