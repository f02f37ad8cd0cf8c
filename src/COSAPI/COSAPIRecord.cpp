/*
 * Manages the heap-owned parts of fingerprint records, enrolment and verification messages,
 * verification results and data blobs. A record's dataType says what it holds: nothing, an index,
 * or a data buffer allocated with new[]. Only the data form owns memory, which is released with
 * delete[]. Arrays of these structures are allocated with malloc, each element is zeroed and then
 * initialised, and on deletion each element is freed before the array itself. Every buffer is
 * allocated before the old one is released, and allocations run inside cosapiGuard, so a failed
 * allocation returns a code and leaves the old value in place.
 */
#include "COSAPI/COSAPIRecord.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/transport/COSReturnCode.h"

using cosapi::cosapiGuard;

namespace {

// The data pointer is left as it is; nothing here frees a record once it is FP_DATA_NONE.
void setEmpty(_COSAPI_FPRecord *record) {
    record->dataType = FP_DATA_NONE;
    record->index = 0;
    record->length = 0;
}

// A new array of `length` bytes, zero-filled; `bytes` (when given) copied in.
std::unique_ptr<unsigned char[]> newBytes(const void *bytes, size_t length) {
    // The trailing () zero-fills the array; new throws on failure, and the callers' guard turns
    // that into a code.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[length]());
    if (bytes && length) std::memcpy(buffer.get(), bytes, length);
    return buffer;
}

// Gives the record a new buffer. The old bytes are released only after the new
// ones are in place, so that `bytes` may point into the record's own buffer and
// a failed allocation leaves the record as it was.
void replaceBytes(_COSAPI_FPRecord *record, const void *bytes, size_t length) {
    std::unique_ptr<unsigned char[]> fresh = newBytes(bytes, length);
    // Only an FP_DATA_DATA record owns its pointer; in any other form the data field is not freed.
    unsigned char *old = record->dataType == FP_DATA_DATA ? record->data : nullptr;
    record->dataType = FP_DATA_DATA;
    record->data = fresh.release();
    record->length = length;
    delete[] old;
}

// malloc'd arrays of records: each element set up by `init`, each released by
// `release` before the array is freed.
template <class T, class Init>
uint32_t newArray(size_t count, T **out, Init init) {
    if (!out) return COSAPI_ARGUMENTBAD;
    *out = nullptr;
    // The check stops count * sizeof(T) from wrapping to a small size.
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return COSAPI_HOST_MEMORY;
    T *array = static_cast<T *>(std::malloc(count * sizeof(T)));
    *out = array;
    if (!array) return COSAPI_HOST_MEMORY;
    for (size_t i = 0; i < count; ++i) {
        // Zeroing first gives every field that init leaves alone, such as a data pointer, a known
        // value.
        std::memset(&array[i], 0, sizeof(T));
        init(&array[i]);
    }
    return COSAPI_OK;
}

template <class T, class Release>
void deleteArray(T *array, size_t count, Release release) {
    if (!array) return;
    for (size_t i = 0; i < count; ++i) release(&array[i]);
    std::free(array);
}

}  // namespace

extern "C" {

uint32_t COSAPI_InitFPRecord(_COSAPI_FPRecord *record) {
    if (!record) return COSAPI_ARGUMENTBAD;
    setEmpty(record);
    return COSAPI_OK;
}

uint32_t COSAPI_InitFPRecord_Index(_COSAPI_FPRecord *record, uint64_t index) {
    if (!record) return COSAPI_ARGUMENTBAD;
    record->dataType = FP_DATA_INDEX;
    record->index = index;
    return COSAPI_OK;
}

uint32_t COSAPI_InitFPRecord_Data(_COSAPI_FPRecord *record, const void *bytes, size_t length) {
    // Unlike COSAPI_InitFPRecord_Buffer, this call needs source bytes.
    if (!record || !bytes) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&] {
        replaceBytes(record, bytes, length);
        return COSAPI_OK;
    });
}

uint32_t COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord *record, size_t length) {
    if (!record) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&] {
        // Gives the record a zero-filled buffer of length bytes.
        replaceBytes(record, nullptr, length);
        return COSAPI_OK;
    });
}

uint32_t COSAPI_FreeFPRecord(_COSAPI_FPRecord *record) {
    if (!record) return COSAPI_ARGUMENTBAD;
    // Index and empty records own nothing to free.
    if (record->dataType == FP_DATA_DATA) delete[] record->data;
    setEmpty(record);
    return COSAPI_OK;
}

uint32_t COSAPI_CopyFPRecord(_COSAPI_FPRecord *destination, const _COSAPI_FPRecord *source) {
    if (!destination || !source) return COSAPI_ARGUMENTBAD;
    // Copying a record onto itself leaves it as it is.
    if (destination == source) return COSAPI_OK;
    return cosapiGuard([&] {
        switch (source->dataType) {
        case FP_DATA_INDEX:
            // The destination's old buffer is freed before the index is copied.
            COSAPI_FreeFPRecord(destination);
            destination->dataType = FP_DATA_INDEX;
            destination->index = source->index;
            return COSAPI_OK;
        case FP_DATA_DATA: {
            // Null data is accepted only with a length of 0, which yields a zero-length buffer.
            if (!source->data && source->length) return COSAPI_ARGUMENTBAD;
            // The copy is made before the destination is freed, so a failed allocation leaves the
            // destination intact.
            std::unique_ptr<unsigned char[]> fresh = newBytes(source->data, source->length);
            COSAPI_FreeFPRecord(destination);
            destination->dataType = FP_DATA_DATA;
            destination->data = fresh.release();
            destination->length = source->length;
            return COSAPI_OK;
        }
        default:
            // An unknown source type empties the destination, gives it that type and reports an
            // error.
            COSAPI_FreeFPRecord(destination);
            destination->dataType = source->dataType;
            return COSAPI_ARGUMENTBAD;
        }
    });
}

uint32_t COSAPI_NewFPRecord(size_t count, _COSAPI_FPRecord **records) {
    return newArray(count, records, [](_COSAPI_FPRecord *r) { COSAPI_InitFPRecord(r); });
}

void COSAPI_DeleteFPRecord(_COSAPI_FPRecord *records, size_t count) {
    deleteArray(records, count, [](_COSAPI_FPRecord *r) { COSAPI_FreeFPRecord(r); });
}

uint32_t COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage *message) {
    if (!message) return COSAPI_ARGUMENTBAD;
    COSAPI_InitFPRecord(&message->record);
    message->presses = 0;
    message->option1 = 0;
    message->option2 = 0;
    message->option3 = 0;
    return COSAPI_OK;
}

uint32_t COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage *message) {
    if (!message) return COSAPI_ARGUMENTBAD;
    COSAPI_FreeFPRecord(&message->record);
    return COSAPI_InitEnrollFPMessage(message);
}

uint32_t COSAPI_NewEnrollFPMessage(size_t count, _COSAPI_EnrollFPMessage **messages) {
    return newArray(count, messages, [](_COSAPI_EnrollFPMessage *m) { COSAPI_InitEnrollFPMessage(m); });
}

void COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage *messages, size_t count) {
    deleteArray(messages, count, [](_COSAPI_EnrollFPMessage *m) { COSAPI_FreeEnrollFPMessage(m); });
}

uint32_t COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage *message) {
    if (!message) return COSAPI_ARGUMENTBAD;
    message->kind = 0;
    // Initialising zeroes the record without freeing it, so a record that holds data must go
    // through the free call first.
    std::memset(&message->record, 0, sizeof(message->record));
    std::memset(&message->candidates, 0, sizeof(message->candidates));
    message->rangeCount = 0;
    return COSAPI_OK;
}

uint32_t COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage *message) {
    if (!message) return COSAPI_ARGUMENTBAD;
    // Only a single-record message owns a record that may hold data.
    if (message->kind == VERIFY_MSG_SINGLE) COSAPI_FreeFPRecord(&message->record);
    return COSAPI_InitVerifyFPMessage(message);
}

uint32_t COSAPI_NewVerifyFPMessage(size_t count, _COSAPI_VerifyFPMessage **messages) {
    return newArray(count, messages, [](_COSAPI_VerifyFPMessage *m) { COSAPI_InitVerifyFPMessage(m); });
}

void COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage *messages, size_t count) {
    deleteArray(messages, count, [](_COSAPI_VerifyFPMessage *m) { COSAPI_FreeVerifyFPMessage(m); });
}

uint32_t COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult *result) {
    if (!result) return COSAPI_ARGUMENTBAD;
    COSAPI_InitFPRecord(&result->record);
    result->detail = 0;
    return COSAPI_OK;
}

uint32_t COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult *result) {
    if (!result) return COSAPI_ARGUMENTBAD;
    COSAPI_FreeFPRecord(&result->record);
    result->detail = 0;
    return COSAPI_OK;
}

uint32_t COSAPI_NewVerifyFPResult(size_t count, _COSAPI_VerifyFPResult **results) {
    return newArray(count, results, [](_COSAPI_VerifyFPResult *r) { COSAPI_InitVerifyFPResult(r); });
}

void COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult *results, size_t count) {
    deleteArray(results, count, [](_COSAPI_VerifyFPResult *r) { COSAPI_FreeVerifyFPResult(r); });
}

uint32_t COSAPI_DataBlob_New(_COSAPI_DATA_BLOB **blob) {
    if (!blob) return COSAPI_ARGUMENTBAD;
    _COSAPI_DATA_BLOB *fresh = new (std::nothrow) _COSAPI_DATA_BLOB{nullptr, 0};
    if (!fresh) return COSAPI_HOST_MEMORY;
    *blob = fresh;
    return COSAPI_OK;
}

uint32_t COSAPI_DataBlob_Set(_COSAPI_DATA_BLOB *blob, const unsigned char *bytes, size_t length) {
    // An empty blob cannot be set; COSAPI_DataBlob_Clear empties one instead.
    if (!blob || !bytes || length == 0) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&] {
        // The new buffer is ready before the old one is released, so on failure the blob keeps its
        // old data.
        std::unique_ptr<unsigned char[]> fresh = newBytes(bytes, length);
        delete[] blob->data;
        blob->data = fresh.release();
        blob->length = length;
        return COSAPI_OK;
    });
}

uint32_t COSAPI_DataBlob_Clear(_COSAPI_DATA_BLOB *blob) {
    if (!blob) return COSAPI_ARGUMENTBAD;
    delete[] blob->data;
    blob->data = nullptr;
    blob->length = 0;
    return COSAPI_OK;
}

uint32_t COSAPI_DataBlob_Free(_COSAPI_DATA_BLOB **blob) {
    if (!blob || !*blob) return COSAPI_ARGUMENTBAD;
    COSAPI_DataBlob_Clear(*blob);
    delete *blob;
    *blob = nullptr;
    return COSAPI_OK;
}

}  // extern "C"
