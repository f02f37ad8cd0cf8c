// Big-endian fields in byte buffers, with every access checked against the
// bytes there are.
//
// ByteReader reads the fields of received bytes: by offset (u8At, be16At,
// be32At, spanAt) or in sequence from its cursor (u8, be16, be32, span,
// skip). A field that does not lie wholly inside the bytes is refused: the
// call answers false and leaves its output, and the cursor, as they were.
// Offsets and lengths near SIZE_MAX are refused too; nothing overflows.
//
// ByteWriter writes fields into a buffer of known capacity, by offset or in
// sequence. A field past the capacity, or a value wider than its field, is
// refused the same way (false, nothing written), so a writer never cuts a
// value to its low bits.
//
// appendBe16 / appendBe32 add a field to a growing byte buffer (a vector, or
// the wiping buffer of alg_util.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

namespace commutil {

// True when `length` bytes from `offset` lie inside `size` bytes.
constexpr bool bytesFit(size_t size, size_t offset, size_t length) {
    return offset <= size && length <= size - offset;
}

class ByteReader {
public:
    ByteReader(const unsigned char *data, size_t size) : m_data(data), m_size(data ? size : 0) {}

    size_t size() const { return m_size; }
    size_t position() const { return m_position; }
    size_t remaining() const { return m_size - m_position; }
    bool fits(size_t offset, size_t length) const { return bytesFit(m_size, offset, length); }

    bool u8At(size_t offset, uint8_t &out) const;
    bool be16At(size_t offset, uint16_t &out) const;
    bool be32At(size_t offset, uint32_t &out) const;
    // The `length` bytes at `offset`, in place.
    bool spanAt(size_t offset, size_t length, const unsigned char *&out) const;

    bool u8(uint8_t &out);
    bool be16(uint16_t &out);
    bool be32(uint32_t &out);
    bool span(size_t length, const unsigned char *&out);
    bool skip(size_t length);

private:
    uint64_t field(size_t offset, size_t width) const;

    const unsigned char *m_data;
    size_t m_size;
    size_t m_position = 0;
};

class ByteWriter {
public:
    ByteWriter(unsigned char *out, size_t capacity) : m_out(out), m_capacity(out ? capacity : 0) {}

    size_t capacity() const { return m_capacity; }
    size_t position() const { return m_position; }

    bool u8At(size_t offset, uint64_t value);
    bool be16At(size_t offset, uint64_t value);
    bool be32At(size_t offset, uint64_t value);
    bool bytesAt(size_t offset, const unsigned char *data, size_t length);

    bool u8(uint64_t value);
    bool be16(uint64_t value);
    bool be32(uint64_t value);
    bool bytes(const unsigned char *data, size_t length);

private:
    bool field(size_t offset, size_t width, uint64_t value);

    unsigned char *m_out;
    size_t m_capacity;
    size_t m_position = 0;
};

// Appends value, high byte first, to any buffer with push_back.
template <class Bytes>
inline void appendBe16(Bytes &out, uint16_t value);
template <class Bytes>
inline void appendBe32(Bytes &out, uint32_t value);

// ---- definitions (inline: the framings read every field through them) -------------

// True when value fits a field of width bytes.
constexpr bool valueFits(uint64_t value, size_t width) {
    return width >= sizeof(uint64_t) || (value >> (8 * width)) == 0;
}

// ---- ByteReader --------------------------------------------------------------------

inline uint64_t ByteReader::field(size_t offset, size_t width) const {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | m_data[offset + i];
    return value;
}

inline bool ByteReader::u8At(size_t offset, uint8_t &out) const {
    if (!fits(offset, 1)) return false;
    out = static_cast<uint8_t>(field(offset, 1));
    return true;
}

inline bool ByteReader::be16At(size_t offset, uint16_t &out) const {
    if (!fits(offset, 2)) return false;
    out = static_cast<uint16_t>(field(offset, 2));
    return true;
}

inline bool ByteReader::be32At(size_t offset, uint32_t &out) const {
    if (!fits(offset, 4)) return false;
    out = static_cast<uint32_t>(field(offset, 4));
    return true;
}

inline bool ByteReader::spanAt(size_t offset, size_t length, const unsigned char *&out) const {
    if (!fits(offset, length)) return false;
    out = m_data ? m_data + offset : m_data;
    return true;
}

inline bool ByteReader::u8(uint8_t &out) {
    if (!u8At(m_position, out)) return false;
    m_position += 1;
    return true;
}

inline bool ByteReader::be16(uint16_t &out) {
    if (!be16At(m_position, out)) return false;
    m_position += 2;
    return true;
}

inline bool ByteReader::be32(uint32_t &out) {
    if (!be32At(m_position, out)) return false;
    m_position += 4;
    return true;
}

inline bool ByteReader::span(size_t length, const unsigned char *&out) {
    if (!spanAt(m_position, length, out)) return false;
    m_position += length;
    return true;
}

inline bool ByteReader::skip(size_t length) {
    if (!fits(m_position, length)) return false;
    m_position += length;
    return true;
}

// ---- ByteWriter --------------------------------------------------------------------

inline bool ByteWriter::field(size_t offset, size_t width, uint64_t value) {
    if (!bytesFit(m_capacity, offset, width) || !valueFits(value, width)) return false;
    for (size_t i = 0; i < width; ++i) m_out[offset + i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    return true;
}

inline bool ByteWriter::u8At(size_t offset, uint64_t value) { return field(offset, 1, value); }
inline bool ByteWriter::be16At(size_t offset, uint64_t value) { return field(offset, 2, value); }
inline bool ByteWriter::be32At(size_t offset, uint64_t value) { return field(offset, 4, value); }

inline bool ByteWriter::bytesAt(size_t offset, const unsigned char *data, size_t length) {
    if (!bytesFit(m_capacity, offset, length) || (length != 0 && data == nullptr)) return false;
    if (length != 0) std::memmove(m_out + offset, data, length);
    return true;
}

inline bool ByteWriter::u8(uint64_t value) {
    if (!u8At(m_position, value)) return false;
    m_position += 1;
    return true;
}

inline bool ByteWriter::be16(uint64_t value) {
    if (!be16At(m_position, value)) return false;
    m_position += 2;
    return true;
}

inline bool ByteWriter::be32(uint64_t value) {
    if (!be32At(m_position, value)) return false;
    m_position += 4;
    return true;
}

inline bool ByteWriter::bytes(const unsigned char *data, size_t length) {
    if (!bytesAt(m_position, data, length)) return false;
    m_position += length;
    return true;
}

// ---- growing buffers ---------------------------------------------------------------

template <class Bytes>
inline void appendBe16(Bytes &out, uint16_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

template <class Bytes>
inline void appendBe32(Bytes &out, uint32_t value) {
    appendBe16(out, static_cast<uint16_t>(value >> 16));
    appendBe16(out, static_cast<uint16_t>(value));
}

}  // namespace commutil
