/*
 * Parses the four extended-length command forms into CommandApdu and renders a Response as data
 * plus status word. FieldReader reads command data, and its first failed read sticks, so handlers
 * can chain reads and check once. The be and putBe helpers do the big-endian byte order for all of
 * these.
 */
#include "emulator/token/TokenApdu.h"

namespace bvemu {
namespace token {

bool CommandApdu::parse(const Bytes &bytes, CommandApdu *apdu) {
    if (apdu == nullptr || bytes.size() < 4) return false;
    CommandApdu a;
    a.cla = bytes[0];
    a.ins = bytes[1];
    a.p1 = bytes[2];
    a.p2 = bytes[3];
    if (bytes.size() == 4) {
        a.form = 1;
    } else if (bytes.size() < 7 || bytes[4] != 0x00) {
        return false;
    } else if (bytes.size() == 7) {
        a.form = 2;
        a.le = be16(&bytes[5]);
    } else {
        const size_t lc = be16(&bytes[5]);
        // With Lc 3, ten bytes make case 3 and twelve make case 4, with the Le taken from the last
        // two bytes.
        if (bytes.size() == 7 + lc) {
            a.form = 3;
        } else if (bytes.size() == 9 + lc) {
            a.form = 4;
            a.le = be16(&bytes[7 + lc]);
        } else {
            return false;
        }
        a.data.assign(bytes.begin() + 7, bytes.begin() + 7 + static_cast<std::ptrdiff_t>(lc));
    }
    *apdu = std::move(a);
    return true;
}

Bytes Response::bytes() const {
    Bytes out = data;
    putBe16(out, status);
    return out;
}

bool FieldReader::need(size_t n) {
    // Comparing the bytes left with n, rather than adding n to the position, keeps a large u32
    // length from wrapping.
    if (!m_ok || m_data.size() - m_at < n) m_ok = false;
    return m_ok;
}

bool FieldReader::u8(uint8_t *value) {
    if (!need(1)) return false;
    *value = m_data[m_at++];
    return true;
}

bool FieldReader::u16(uint16_t *value) {
    if (!need(2)) return false;
    *value = be16(&m_data[m_at]);
    m_at += 2;
    return true;
}

bool FieldReader::u32(uint32_t *value) {
    if (!need(4)) return false;
    *value = be32(&m_data[m_at]);
    m_at += 4;
    return true;
}

bool FieldReader::bytes(size_t n, Bytes *out) {
    if (!need(n)) return false;
    out->assign(m_data.begin() + static_cast<std::ptrdiff_t>(m_at),
                m_data.begin() + static_cast<std::ptrdiff_t>(m_at + n));
    m_at += n;
    return true;
}

bool FieldReader::prefixed32(Bytes *out) {
    uint32_t n = 0;
    return u32(&n) && bytes(n, out);
}

bool FieldReader::prefixed16(Bytes *out) {
    uint16_t n = 0;
    return u16(&n) && bytes(n, out);
}

Bytes FieldReader::rest() {
    Bytes out;
    // On a failed reader left() is 0 and bytes() fails, so the result is empty.
    bytes(left(), &out);
    return out;
}

bool FieldReader::skip(size_t n) {
    if (!need(n)) return false;
    m_at += n;
    return true;
}

uint32_t be32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void putBe32(Bytes &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void putBe16(Bytes &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace token
}  // namespace bvemu
