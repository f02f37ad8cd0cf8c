// The fuzz input of the device-answer targets read as a sequence of records,
// each a 2-byte big-endian length and that many bytes (a length beyond the
// input takes what is left).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzdevice {

struct Records {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;

    // Some of the input is not read yet.
    bool left() const { return at < size; }

    // The next record; false, with nothing taken, when not even its length is left.
    bool next(const uint8_t *&record, size_t &length) {
        if (at + 2 > size) return false;
        length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        record = data + at;
        at += length;
        return true;
    }
};

}  // namespace fuzzdevice
