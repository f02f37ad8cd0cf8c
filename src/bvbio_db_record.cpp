// The database finger record: encoding a module finger record, and reading a
// stored sample back with every length checked.
#include "bvbio_db_record.h"

#include <string.h>

#include <new>
#include <vector>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_log.h"

namespace {

// Layout of a database record: a format marker at 0, the firmware ID from 4, the serial number at
// kSerialOffset, the type byte at 40, a four-byte length at 41 and the finger data from
// kDataOffset.
constexpr size_t kRecordSize = BVBIO_DB_RECORD_SIZE;
constexpr size_t kDataOffset = BVBIO_DB_RECORD_DATA_OFFSET;
constexpr size_t kDataSize = BVBIO_DB_RECORD_DATA_SIZE;
constexpr size_t kSerialOffset = BVBIO_DB_RECORD_SERIAL_OFFSET;
constexpr size_t kSerialSize = BVBIO_DB_RECORD_SERIAL_SIZE;
constexpr size_t kTypeOffset = 40;
constexpr size_t kLengthOffset = 41;
constexpr uint32_t kFormatMarker = 1;

// 1 for a character outside the standard Base64 alphabet, else 0; no branches.
inline unsigned notBase64(unsigned char c) {
    // OR with 0x20 folds capitals onto small letters, and the wrap of the unsigned char
    // subtraction turns anything below 'a' into a large value, so one comparison checks the range:
    // 'Z' becomes 'z' and gives 25 < 26, while '@' becomes '`' and wraps to 255.
    const unsigned letter = static_cast<unsigned char>((c | 0x20) - 'a') < 26;
    const unsigned digit = static_cast<unsigned char>(c - '0') < 10;
    const unsigned sign = (c == '+') | (c == '/');
    // The XOR turns the membership bit into a "bad" bit, so callers can OR the results of many
    // characters together.
    return (letter | digit | sign) ^ 1u;
}

// True when every character is of the alphabet. Whole blocks are checked
// without an early exit, so that the compiler can use vector instructions: a
// stored sample is some 41,000 characters.
bool allBase64(const char *text, size_t length) {
    constexpr size_t kBlock = 64;
    size_t i = 0;
    for (; i + kBlock <= length; i += kBlock) {
        unsigned bad = 0;
        for (size_t j = 0; j < kBlock; ++j) bad |= notBase64(static_cast<unsigned char>(text[i + j]));
        // The check happens only after a whole block, so a bad character is found at the end of
        // its block.
        if (bad) return false;
    }
    unsigned bad = 0;
    // The tail shorter than a block is checked in the same way.
    for (; i < length; ++i) bad |= notBase64(static_cast<unsigned char>(text[i]));
    return bad == 0;
}

// The '=' padding at the end of the text (0, 1 or 2).
size_t paddingOf(const char *text, size_t length) {
    size_t padding = 0;
    // Only the last two characters are looked at. In "A===" the padding is 2, and the third '=' is
    // left for allBase64 to reject.
    if (length >= 1 && text[length - 1] == '=') ++padding;
    if (length >= 2 && text[length - 2] == '=') ++padding;
    return padding;
}

// Base64 text as the encoder writes it: whole groups of four characters of
// the standard alphabet, '=' only as the padding of the last group.
bool wellFormedBase64(const char *text, size_t length) {
    // Because the padding is cut off before the alphabet check, an '=' anywhere else fails it, as
    // in "AB=C".
    if (length % 4 != 0) return false;
    return allBase64(text, length - paddingOf(text, length));
}

// The 6-bit value of each alphabet character; '=' (padding) counts 0.
struct Base64Values {
    // Characters outside the alphabet also stay 0, but decoding only ever sees text that
    // wellFormedBase64 accepted.
    unsigned char value[256] = {};
    constexpr Base64Values() {
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (unsigned i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
};
// This is built at compile time, so decoding needs no set-up call.
constexpr Base64Values kBase64Values;

// Bytes [from, from + count) of what well-formed text decodes to, of which
// the first `decoded` bytes count; the others (past the end) are zero.
void decodeRange(const char *text, size_t decoded, size_t from, size_t count, unsigned char *out) {
    memset(out, 0, count);
    // Clamping at `decoded` keeps the zeros that padding groups would otherwise write over bytes
    // past the real data.
    const size_t end = from + count < decoded ? from + count : decoded;
    // Decoding starts at the group that holds byte `from`. With from=5 and count=4, groups 1 and 2
    // (bytes 3 to 8) are decoded, and bytes 3 and 4 are skipped.
    for (size_t group = from / 3; group * 3 < end; ++group) {
        const unsigned char *q = reinterpret_cast<const unsigned char *>(text) + 4 * group;
        // Four 6-bit values join into 24 bits, and byte k of the group is bits 16-8k upward.
        const uint32_t bits = (uint32_t{kBase64Values.value[q[0]]} << 18) | (uint32_t{kBase64Values.value[q[1]]} << 12) |
                              (uint32_t{kBase64Values.value[q[2]]} << 6) | uint32_t{kBase64Values.value[q[3]]};
        for (size_t k = 0; k < 3; ++k) {
            const size_t at = group * 3 + k;
            if (at >= from && at < end) out[at - from] = static_cast<unsigned char>(bits >> (16 - 8 * k));
        }
    }
}

// A module record of the stored type, length and data (`stored` bytes; an
// index record reads the first four).
uint32_t makeRecord(bool isIndex, const unsigned char *data, size_t stored, _COSAPI_FPRecord **record) {
    _COSAPI_FPRecord *made = nullptr;
    // COSAPI_NewFPRecord is asked for an array of one record.
    uint32_t rc = COSAPI_NewFPRecord(1, &made);
    if (rc != COSAPI_OK) return rc;
    if (isIndex) {
        // The four data bytes hold the index in big-endian order, as bvbio_record_2_storage writes
        // it.
        const uint64_t index = (uint64_t{data[0]} << 24) | (uint64_t{data[1]} << 16) | (uint64_t{data[2]} << 8) |
                               uint64_t{data[3]};
        rc = COSAPI_InitFPRecord_Index(made, index);
    } else {
        // Empty data is still passed as a pointer to one zero byte instead of the possibly empty
        // vector's data.
        static const unsigned char kNone = 0;
        rc = COSAPI_InitFPRecord_Data(made, stored == 0 ? &kNone : data, stored);
    }
    if (rc != COSAPI_OK) {
        // On failure the half-built record is freed and *record is left as it was.
        COSAPI_DeleteFPRecord(made, 1);
        return rc;
    }
    *record = made;
    return COSAPI_OK;
}

// The stored data length of a record header; COSAPI_IN_DATA_INVALID (logged)
// when it is above the data field or too short for an index.
uint32_t storedLength(const unsigned char *head, uint32_t *stored) {
    // The length is copied in host byte order, the same way bvbio_record_2_storage writes it.
    memcpy(stored, head + kLengthOffset, sizeof *stored);
    if (*stored > kDataSize) {
        BVBIO_LOG("stored finger data length %u is above the data field", *stored);
        return COSAPI_IN_DATA_INVALID;
    }
    // An index record must store at least the four bytes that makeRecord reads.
    if (head[kTypeOffset] == FP_DATA_INDEX && *stored < 4) return COSAPI_IN_DATA_INVALID;
    return COSAPI_OK;
}

}  // namespace

uint32_t bvbio_record_2_storage(const _COSAPI_DevInfo *devInfo, const _COSAPI_FPRecord *record,
                                unsigned char *storage, size_t *storageLength) {
    if (!devInfo || !record || !storage || !storageLength) return COSAPI_ARGUMENTBAD;
    // The buffer must hold a whole record. On success *storageLength becomes kRecordSize.
    if (*storageLength < kRecordSize) return COSAPI_BUFFER_TOO_SMALL;
    // An index record stores its index rather than data, so only data records have their length
    // and pointer checked.
    if (record->dataType != FP_DATA_INDEX) {
        if (record->length > kDataSize) {
            BVBIO_LOG("finger data of %llu bytes does not fit a database record",
                      static_cast<unsigned long long>(record->length));
            return COSAPI_IN_DATA_INVALID;
        }
        if (record->length != 0 && !record->data) return COSAPI_IN_DATA_INVALID;
    }
    // Zeroing first leaves the unused data bytes and gaps zero in every record written.
    memset(storage, 0, kRecordSize);
    memcpy(storage, &kFormatMarker, sizeof kFormatMarker);
    memcpy(storage + 4, devInfo->pbFirmwareID, sizeof devInfo->pbFirmwareID);
    memcpy(storage + kSerialOffset, devInfo->pbSerialNumber, kSerialSize);
    storage[kTypeOffset] = static_cast<unsigned char>(record->dataType);
    uint32_t length = 0;
    if (record->dataType == FP_DATA_INDEX) {
        const uint32_t index = static_cast<uint32_t>(record->index);
        length = 4;
        storage[kDataOffset] = static_cast<unsigned char>(index >> 24);
        storage[kDataOffset + 1] = static_cast<unsigned char>(index >> 16);
        storage[kDataOffset + 2] = static_cast<unsigned char>(index >> 8);
        storage[kDataOffset + 3] = static_cast<unsigned char>(index);
    } else {
        length = static_cast<uint32_t>(record->length);
        if (length) memcpy(storage + kDataOffset, record->data, length);
    }
    memcpy(storage + kLengthOffset, &length, sizeof length);
    *storageLength = kRecordSize;
    return COSAPI_OK;
}

// `storage` must hold kRecordSize bytes. It is zeroed before any check, so every return leaves it
// all zero or filled with the decoded bytes followed by zeros.
uint32_t bvbio_sample_2_storage(const char *text, unsigned char *storage) {
    if (!storage) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        memset(storage, 0, kRecordSize);
        if (!text) return COSAPI_IN_DATA_INVALID;
        const size_t textLength = strlen(text);
        // An empty sample gives success with an all-zero record.
        if (textLength == 0) return COSAPI_OK;
        if (!wellFormedBase64(text, textLength)) {
            BVBIO_LOG("stored sample is not Base64 text");
            return COSAPI_IN_DATA_INVALID;
        }
        // textLength bytes are always enough, since four characters decode to at most three bytes.
        std::vector<unsigned char> decoded(textLength);
        uint64_t decodedLength = decoded.size();
        if (CommUtil_DecodeBase64(text, textLength, decoded.data(), &decodedLength) != COMMUTIL_OK ||
            decodedLength > decoded.size()) {
            BVBIO_LOG("stored sample is not Base64 text");
            return COSAPI_IN_DATA_INVALID;
        }
        // An overlong sample is cut to one record and logged, not refused.
        if (decodedLength > kRecordSize) {
            BVBIO_LOG("stored sample holds %zu bytes, more than a record; %zu kept",
                      static_cast<size_t>(decodedLength), kRecordSize);
        }
        const size_t kept = decodedLength < kRecordSize ? static_cast<size_t>(decodedLength) : kRecordSize;
        if (kept) memcpy(storage, decoded.data(), kept);
        return COSAPI_OK;
    });
}

uint32_t bvbio_storage_2_record(const unsigned char *storage, size_t length, _COSAPI_FPRecord **record) {
    if (!storage || !record) return COSAPI_ARGUMENTBAD;
    *record = nullptr;
    // Bytes past one record are ignored.
    if (length > kRecordSize) length = kRecordSize;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        // When storage is shorter than the header, the rest stays zero, so a missing length field
        // reads as 0.
        unsigned char head[kDataOffset] = {};
        memcpy(head, storage, length < kDataOffset ? length : kDataOffset);
        uint32_t stored = 0;
        const uint32_t rc = storedLength(head, &stored);
        if (rc != COSAPI_OK) return rc;
        // The data field as stored, zero past the end of a short record.
        std::vector<unsigned char> data(stored, 0);
        // Data bytes the storage does not reach stay zero in `data`.
        if (length > kDataOffset) {
            const size_t available = length - kDataOffset;
            const size_t copied = available < stored ? available : stored;
            if (copied) memcpy(data.data(), storage + kDataOffset, copied);
        }
        return makeRecord(head[kTypeOffset] == FP_DATA_INDEX, data.data(), stored, record);
    });
}

namespace bvbio {

uint32_t SampleFields::load(const char *text) {
    // Only the pointer is kept, so the text must stay alive until toRecord has run.
    m_text = text;
    m_textLength = 0;
    m_recordLength = 0;
    memset(m_head, 0, sizeof m_head);
    if (!text) return COSAPI_IN_DATA_INVALID;
    m_textLength = strlen(text);
    if (m_textLength == 0) return COSAPI_OK;
    if (!wellFormedBase64(text, m_textLength)) {
        BVBIO_LOG("stored sample is not Base64 text");
        return COSAPI_IN_DATA_INVALID;
    }
    // The byte count comes from the text length alone: 8 characters ending in one '=' give 8/4*3-1
    // = 5 bytes.
    const size_t decoded = m_textLength / 4 * 3 - paddingOf(text, m_textLength);
    if (decoded > kRecordSize) {
        BVBIO_LOG("stored sample holds %zu bytes, more than a record; %zu kept", decoded, kRecordSize);
    }
    m_recordLength = decoded < kRecordSize ? decoded : kRecordSize;
    // Only the header is decoded now. toRecord decodes the data field later.
    decodeRange(text, m_recordLength, 0, sizeof m_head, m_head);
    return COSAPI_OK;
}

uint32_t SampleFields::toRecord(_COSAPI_FPRecord **record) const {
    if (!record) return COSAPI_ARGUMENTBAD;
    *record = nullptr;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        uint32_t stored = 0;
        const uint32_t rc = storedLength(m_head, &stored);
        if (rc != COSAPI_OK) return rc;
        // An index record's four bytes are taken from the header decoded by load.
        if (m_head[kTypeOffset] == FP_DATA_INDEX) return makeRecord(true, m_head + kDataOffset, stored, record);
        std::vector<unsigned char> data(stored);
        // The data bytes are decoded straight from the text into a buffer of the stored length.
        // Bytes past m_recordLength stay zero.
        if (stored) decodeRange(m_text, m_recordLength, kDataOffset, stored, data.data());
        return makeRecord(false, data.data(), stored, record);
    });
}

}  // namespace bvbio
