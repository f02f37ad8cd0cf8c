// The token's side of the APDU: extended-length commands in, reply data and a
// status word out, and a reader for the big-endian fields of command data.
//
// Command forms taken (all lengths extended, the byte after the header 00):
//   case 1  CLA INS P1 P2
//   case 2  CLA INS P1 P2 00 Le(2)            (also a case 3 with Lc 0: no data)
//   case 3  CLA INS P1 P2 00 Lc(2) data
//   case 4  CLA INS P1 P2 00 Lc(2) data Le(2)
// Anything else is not a command APDU (the token echoes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/token/TokenSettings.h"

namespace bvemu {
namespace token {

// Status words the token answers with.
namespace sw {
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kVerifyFailed = 0x6300;      // | tries left in the low nibble as 63Cx
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kNeedPin = 0x6982;
constexpr uint16_t kPinLocked = 0x6983;
constexpr uint16_t kConditions = 0x6985;        // no fresh challenge, operation not started
constexpr uint16_t kBadMac = 0x6988;
constexpr uint16_t kAppNotOpen = 0x698A;
constexpr uint16_t kBadData = 0x6A80;
constexpr uint16_t kNotSupported = 0x6A81;
constexpr uint16_t kFileNotFound = 0x6A82;
constexpr uint16_t kNoSpace = 0x6A84;
constexpr uint16_t kWrongP1P2 = 0x6A86;
constexpr uint16_t kDataNotFound = 0x6A88;
constexpr uint16_t kAppExists = 0x6A89;
constexpr uint16_t kAppNotFound = 0x6A8B;
constexpr uint16_t kKeyNotFound = 0x6A8C;
constexpr uint16_t kContainerNotFound = 0x6A91;
constexpr uint16_t kFileExists = 0x6A92;
constexpr uint16_t kNoKeyPair = 0x6A95;
constexpr uint16_t kNoCertificate = 0x6A96;
constexpr uint16_t kVerifyError = 0x6A98;
constexpr uint16_t kKeyAlgorithm = 0x6A99;
constexpr uint16_t kEncryptError = 0x6A9A;
constexpr uint16_t kDecryptError = 0x6A9B;
constexpr uint16_t kSignError = 0x6A9C;
constexpr uint16_t kHashAlgorithm = 0x6A9D;
constexpr uint16_t kOffsetOverflow = 0x6B00;
constexpr uint16_t kAgreementDataError = 0x6B01;
constexpr uint16_t kAgreementError = 0x6B02;
constexpr uint16_t kUnknownIns = 0x6D00;
constexpr uint16_t kFileSizeOverflow = 0x6E01;
constexpr uint16_t kContainerExists = 0x6E02;
constexpr uint16_t kWrongCla = 0x6E00;

inline uint16_t triesLeft(uint32_t tries) { return static_cast<uint16_t>(0x63C0 | (tries & 0x0F)); }
}  // namespace sw

struct CommandApdu {
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    int form = 1;      // 1 to 4, as above
    Bytes data;        // empty in cases 1 and 2
    uint32_t le = 0;   // cases 2 and 4 (0: as many as there are)

    // False for bytes that are none of the four forms.
    static bool parse(const Bytes &bytes, CommandApdu *apdu);
    bool hasData() const { return form == 3 || form == 4; }
};

struct Response {
    Bytes data;
    uint16_t status = sw::kOk;

    static Response ok(Bytes data = {}) { return Response{std::move(data), sw::kOk}; }
    static Response fail(uint16_t status) { return Response{{}, status}; }
    bool isOk() const { return status == sw::kOk; }
    // Data followed by SW1 SW2.
    Bytes bytes() const;
};

// Reads the big-endian fields of command data front to back; every read
// checks the bytes that remain, and a failed read leaves the reader failed.
class FieldReader {
public:
    explicit FieldReader(const Bytes &data, size_t from = 0) : m_data(data), m_at(from) {}

    bool u8(uint8_t *value);
    bool u16(uint16_t *value);
    bool u32(uint32_t *value);
    bool bytes(size_t n, Bytes *out);
    // A u32 length then that many bytes; a u16 length then that many bytes.
    bool prefixed32(Bytes *out);
    bool prefixed16(Bytes *out);
    // Everything that is left.
    Bytes rest();
    bool skip(size_t n);

    size_t left() const { return m_ok ? m_data.size() - m_at : 0; }
    size_t position() const { return m_at; }
    bool ok() const { return m_ok; }
    // Read without failure and nothing left over.
    bool done() const { return m_ok && m_at == m_data.size(); }

private:
    bool need(size_t n);

    const Bytes &m_data;
    size_t m_at;
    bool m_ok = true;
};

uint32_t be32(const uint8_t *p);
uint16_t be16(const uint8_t *p);
void putBe32(Bytes &out, uint32_t value);
void putBe16(Bytes &out, uint16_t value);
Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace token
}  // namespace bvemu
