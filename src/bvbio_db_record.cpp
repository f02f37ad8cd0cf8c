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

constexpr size_t kRecordSize = BVBIO_DB_RECORD_SIZE;
constexpr size_t kDataOffset = BVBIO_DB_RECORD_DATA_OFFSET;
constexpr size_t kDataSize = BVBIO_DB_RECORD_DATA_SIZE;
constexpr size_t kSerialOffset = BVBIO_DB_RECORD_SERIAL_OFFSET;
constexpr size_t kSerialSize = BVBIO_DB_RECORD_SERIAL_SIZE;
constexpr size_t kTypeOffset = 40;
constexpr size_t kLengthOffset = 41;
constexpr uint32_t kFormatMarker = 1;

// Base64 text as the encoder writes it: whole groups of four characters of
// the standard alphabet, '=' only as the padding of the last group.
bool wellFormedBase64(const char *text, size_t length) {
    if (length % 4 != 0) return false;
    size_t padding = 0;
    if (length >= 1 && text[length - 1] == '=') ++padding;
    if (length >= 2 && text[length - 2] == '=') ++padding;
    for (size_t i = 0; i < length - padding; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

uint32_t bvbio_record_2_storage(const _COSAPI_DevInfo *devInfo, const _COSAPI_FPRecord *record,
                                unsigned char *storage, size_t *storageLength) {
    if (!devInfo || !record || !storage || !storageLength) return COSAPI_ARGUMENTBAD;
    if (*storageLength < kRecordSize) return COSAPI_BUFFER_TOO_SMALL;
    if (record->dataType != FP_DATA_INDEX) {
        if (record->length > kDataSize) {
            BVBIO_LOG("finger data of %llu bytes does not fit a database record",
                      static_cast<unsigned long long>(record->length));
            return COSAPI_IN_DATA_INVALID;
        }
        if (record->length != 0 && !record->data) return COSAPI_IN_DATA_INVALID;
    }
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

uint32_t bvbio_sample_2_storage(const char *text, unsigned char *storage) {
    if (!storage) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        memset(storage, 0, kRecordSize);
        if (!text) return COSAPI_IN_DATA_INVALID;
        const size_t textLength = strlen(text);
        if (textLength == 0) return COSAPI_OK;
        if (!wellFormedBase64(text, textLength)) {
            BVBIO_LOG("stored sample is not Base64 text");
            return COSAPI_IN_DATA_INVALID;
        }
        std::vector<unsigned char> decoded(textLength);
        uint64_t decodedLength = decoded.size();
        if (CommUtil_DecodeBase64(text, textLength, decoded.data(), &decodedLength) != COMMUTIL_OK ||
            decodedLength > decoded.size()) {
            BVBIO_LOG("stored sample is not Base64 text");
            return COSAPI_IN_DATA_INVALID;
        }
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
    if (length > kRecordSize) length = kRecordSize;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        unsigned char head[kDataOffset] = {};
        memcpy(head, storage, length < kDataOffset ? length : kDataOffset);
        uint32_t stored = 0;
        memcpy(&stored, head + kLengthOffset, sizeof stored);
        if (stored > kDataSize) {
            BVBIO_LOG("stored finger data length %u is above the data field", stored);
            return COSAPI_IN_DATA_INVALID;
        }
        const bool isIndex = head[kTypeOffset] == FP_DATA_INDEX;
        if (isIndex && stored < 4) return COSAPI_IN_DATA_INVALID;
        // The data field as stored, zero past the end of a short record.
        std::vector<unsigned char> data(stored, 0);
        if (length > kDataOffset) {
            const size_t available = length - kDataOffset;
            const size_t copied = available < stored ? available : stored;
            if (copied) memcpy(data.data(), storage + kDataOffset, copied);
        }
        _COSAPI_FPRecord *made = nullptr;
        uint32_t rc = COSAPI_NewFPRecord(1, &made);
        if (rc != COSAPI_OK) return rc;
        if (isIndex) {
            const uint64_t index = (uint64_t{data[0]} << 24) | (uint64_t{data[1]} << 16) | (uint64_t{data[2]} << 8) |
                                   uint64_t{data[3]};
            rc = COSAPI_InitFPRecord_Index(made, index);
        } else {
            static const unsigned char kNone = 0;
            rc = COSAPI_InitFPRecord_Data(made, data.empty() ? &kNone : data.data(), data.size());
        }
        if (rc != COSAPI_OK) {
            COSAPI_DeleteFPRecord(made, 1);
            return rc;
        }
        *record = made;
        return COSAPI_OK;
    });
}
