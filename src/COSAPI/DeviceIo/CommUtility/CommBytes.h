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
// appendBe16 / appendBe32 add a field to a growing vector.
#pragma once

#include <stddef.h>
#include <stdint.h>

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

// Appends the low 16 (32) bits of value, high byte first.
void appendBe16(std::vector<unsigned char> &out, uint16_t value);
void appendBe32(std::vector<unsigned char> &out, uint32_t value);

}  // namespace commutil
