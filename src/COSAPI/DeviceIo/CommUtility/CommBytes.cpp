/*
 * Defines the checked big-endian field access of ByteReader and ByteWriter. Every positional
 * getter or setter first tests bytesFit against the size or capacity, and the sequential forms
 * call the positional ones at the cursor, advancing it only when that call succeeded. The private
 * field helpers do the byte assembly and assume the range was already checked.
 */
#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"

#include <cstring>

namespace commutil {

namespace {

// A width of 8 or more always fits and skips the shift, which would be undefined for 64 bits; for
// width 1, 0x1FF >> 8 is 1, so 0x1FF is refused.
constexpr bool valueFits(uint64_t value, size_t width) { return width >= sizeof(uint64_t) || (value >> (8 * width)) == 0; }

}  // namespace

// ---- ByteReader --------------------------------------------------------------------

uint64_t ByteReader::field(size_t offset, size_t width) const {
    // Does no bounds check of its own; every caller tests fits first.
    uint64_t value = 0;
    // Shifts in one byte at a time, first byte highest: bytes 12 34 give 0x1234.
    for (size_t i = 0; i < width; ++i) value = value << 8 | m_data[offset + i];
    return value;
}

bool ByteReader::u8At(size_t offset, uint8_t &out) const {
    if (!fits(offset, 1)) return false;
    out = static_cast<uint8_t>(field(offset, 1));
    return true;
}

bool ByteReader::be16At(size_t offset, uint16_t &out) const {
    if (!fits(offset, 2)) return false;
    out = static_cast<uint16_t>(field(offset, 2));
    return true;
}

bool ByteReader::be32At(size_t offset, uint32_t &out) const {
    if (!fits(offset, 4)) return false;
    out = static_cast<uint32_t>(field(offset, 4));
    return true;
}

bool ByteReader::spanAt(size_t offset, size_t length, const unsigned char *&out) const {
    if (!fits(offset, length)) return false;
    // A null m_data forces size 0, so only a zero-length span at offset 0 passes, and it answers
    // null instead of doing arithmetic on a null pointer.
    out = m_data ? m_data + offset : m_data;
    return true;
}

bool ByteReader::u8(uint8_t &out) {
    // Reads at the cursor; on failure the cursor and out stay as they were.
    if (!u8At(m_position, out)) return false;
    m_position += 1;
    return true;
}

bool ByteReader::be16(uint16_t &out) {
    if (!be16At(m_position, out)) return false;
    m_position += 2;
    return true;
}

bool ByteReader::be32(uint32_t &out) {
    if (!be32At(m_position, out)) return false;
    m_position += 4;
    return true;
}

bool ByteReader::span(size_t length, const unsigned char *&out) {
    if (!spanAt(m_position, length, out)) return false;
    m_position += length;
    return true;
}

bool ByteReader::skip(size_t length) {
    // Checks the range like a read, so the cursor can reach the end but never pass it.
    if (!fits(m_position, length)) return false;
    m_position += length;
    return true;
}

// ---- ByteWriter --------------------------------------------------------------------

bool ByteWriter::field(size_t offset, size_t width, uint64_t value) {
    if (!bytesFit(m_capacity, offset, width) || !valueFits(value, width)) return false;
    // Writes the high byte first: width 2 and 0x1234 give 0x12 (shift 8) then 0x34 (shift 0).
    for (size_t i = 0; i < width; ++i) m_out[offset + i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    return true;
}

bool ByteWriter::u8At(size_t offset, uint64_t value) { return field(offset, 1, value); }
bool ByteWriter::be16At(size_t offset, uint64_t value) { return field(offset, 2, value); }
bool ByteWriter::be32At(size_t offset, uint64_t value) { return field(offset, 4, value); }

bool ByteWriter::bytesAt(size_t offset, const unsigned char *data, size_t length) {
    // A null source is accepted only for zero length, which writes nothing but still requires
    // offset to be within capacity.
    if (!bytesFit(m_capacity, offset, length) || (length != 0 && data == nullptr)) return false;
    // memmove, not memcpy, so the source may overlap the destination buffer.
    if (length != 0) std::memmove(m_out + offset, data, length);
    return true;
}

bool ByteWriter::u8(uint64_t value) {
    if (!u8At(m_position, value)) return false;
    m_position += 1;
    return true;
}

bool ByteWriter::be16(uint64_t value) {
    if (!be16At(m_position, value)) return false;
    m_position += 2;
    return true;
}

bool ByteWriter::be32(uint64_t value) {
    if (!be32At(m_position, value)) return false;
    m_position += 4;
    return true;
}

bool ByteWriter::bytes(const unsigned char *data, size_t length) {
    if (!bytesAt(m_position, data, length)) return false;
    m_position += length;
    return true;
}

// ---- vectors -----------------------------------------------------------------------

void appendBe16(std::vector<unsigned char> &out, uint16_t value) {
    // High byte first: 0xABCD appends AB then CD.
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

void appendBe32(std::vector<unsigned char> &out, uint32_t value) {
    // Splits into halves, high first: 0x01020304 appends 01 02 03 04.
    appendBe16(out, static_cast<uint16_t>(value >> 16));
    appendBe16(out, static_cast<uint16_t>(value));
}

}  // namespace commutil
