/*
 * Drives the module key's fingerprint commands, each a class-FE APDU with no channel key, sent
 * through the base helpers once ready() passes. query and simple carry the fixed-header commands
 * and return the reply data. fillIdentifiers turns the 32-byte identifier lists of getFPList and
 * getVerifyFPState into caller records. getFPList is also what the base's enrolment snapshot and
 * completion check call, so new fingers are found by comparing identifiers. Export and import pass
 * raw byte strings through, and getSensorImage reassembles the image from numbered blocks.
 */
#include "COSAPI/api/fingerprint/FPAPI_ModuleKey.h"

#include <cstring>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/DiskTransportUtil.h"

namespace {

constexpr unsigned char MODKEY_INS_ENROLL = 0x71;
constexpr unsigned char MODKEY_INS_VERIFY = 0x72;
constexpr unsigned char MODKEY_INS_DELETE = 0x73;
constexpr unsigned char MODKEY_INS_ABORT = 0x74;
constexpr unsigned char MODKEY_INS_ENROLL_IMAGE = 0x77;
constexpr unsigned char MODKEY_INS_IMAGE = 0x79;
constexpr unsigned char MODKEY_INS_IMPORT_MODULE = 0x7C;
constexpr unsigned char MODKEY_INS_EXPORT_MODULE = 0x7D;
constexpr unsigned char MODKEY_INS_IMPORT_DATA = 0x7E;
constexpr unsigned char MODKEY_INS_EXPORT_DATA = 0x7F;
constexpr unsigned char kMatchedP1 = 0x01;
// This is the largest index deleteFP accepts, because index + 1 must fit in P2: 254 gives 0xFF,
// while 255 would wrap to 0.
constexpr uint64_t kMaxIndex = 254;

// Makes the record an identifier record of the 32 bytes; a record that owns a
// buffer of that length keeps it.
uint32_t storeIdentifier(_COSAPI_FPRecord &record, const unsigned char *id) {
    // Reuse needs all three conditions: a data record, a non-null buffer and exactly 32 bytes.
    // Otherwise COSAPI_InitFPRecord_Data sets the record up from the identifier.
    if (record.dataType == FP_DATA_DATA && record.data && record.length == FPAPI_ModuleKey::kIdentifierBytes) {
        std::memcpy(record.data, id, FPAPI_ModuleKey::kIdentifierBytes);
        return COSAPI_OK;
    }
    return COSAPI_InitFPRecord_Data(&record, id, FPAPI_ModuleKey::kIdentifierBytes);
}

// Identifier lists into records (the step getFPList and getVerifyFPState
// share): a null array only counts; a count below the identifiers releases the
// buffers of the entries the array holds and answers COSAPI_BUFFER_TOO_SMALL.
template <class Entry, class RecordOf>
uint32_t fillIdentifiers(const std::vector<unsigned char> &reply, Entry *entries, size_t *count, RecordOf recordOf) {
    // Integer division drops a partial tail, so a 70-byte reply gives 2 identifiers.
    const size_t n = reply.size() / FPAPI_ModuleKey::kIdentifierBytes;
    if (!entries) {
        *count = n;
        return COSAPI_OK;
    }
    if (*count < n) {
        // The loop bound is the caller's old count, never n, so it stays inside the caller's
        // array.
        for (size_t i = 0; i < *count; ++i) COSAPI_FreeFPRecord(&recordOf(entries[i]));
        *count = n;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t rc = storeIdentifier(recordOf(entries[i]), reply.data() + i * FPAPI_ModuleKey::kIdentifierBytes);
        // A failure stops here with *count unchanged, while the entries before it already hold
        // identifiers.
        if (rc != COSAPI_OK) return rc;
    }
    *count = n;
    return COSAPI_OK;
}

}  // namespace

FPAPI_ModuleKey::FPAPI_ModuleKey(BaseAPIEx_HIDKey *transport) : FPAPI_KeyBase(transport) {}

FPAPI_ModuleKey::~FPAPI_ModuleKey() = default;

uint32_t FPAPI_ModuleKey::query(void *handle, void *context, unsigned char ins, unsigned char p1,
                                std::vector<unsigned char> &data) {
    // P2 is always 0 and Le 0 is sent; the reply data is placed in data.
    return simple(handle, context, nullptr, ins, p1, 0x00, 0, &data);
}

uint32_t FPAPI_ModuleKey::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyEx start;
    // Composed here, but sent only after snapshotAndStart has read the current identifier list
    // through this class's getFPList.
    rc = start.compose(KEY_FP_CLA, MODKEY_INS_ENROLL, 0x00, 0x00, size_t{0});
    if (rc != COSAPI_OK) return rc;
    return snapshotAndStart(handle, context, start);
}

uint32_t FPAPI_ModuleKey::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return simple(handle, context, nullptr, MODKEY_INS_VERIFY, 0x00, 0x00, 0);
}

uint32_t FPAPI_ModuleKey::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                           _COSAPI_VerifyFPResult *results, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    // Le 0 is used for a verification state. Only COSAPI_OK continues, so any other mapped state
    // returns without the identifiers being requested.
    rc = pollState(handle, context, 0);
    if (rc != COSAPI_OK) return rc;
    std::vector<unsigned char> matched;
    // P1 1 of the state command returns the matched identifiers instead of the state byte.
    rc = query(handle, context, KEY_FP_INS_GET_STATE, kMatchedP1, matched);
    if (rc != COSAPI_OK) return rc;
    return fillIdentifiers(matched, results, count,
                           [](_COSAPI_VerifyFPResult &r) -> _COSAPI_FPRecord & { return r.record; });
}

uint32_t FPAPI_ModuleKey::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return simple(handle, context, nullptr, MODKEY_INS_ABORT, 0x00, 0x00, 0);
}

uint32_t FPAPI_ModuleKey::enrollImage(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return simple(handle, context, nullptr, MODKEY_INS_ENROLL_IMAGE, 0x00, 0x00, 0);
}

uint32_t FPAPI_ModuleKey::getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    std::vector<unsigned char> list;
    rc = query(handle, context, KEY_FP_INS_GET_LIST, 0x80, list);
    if (rc != COSAPI_OK) return rc;
    // The record accessor is the identity here, whereas getVerifyFPState's accessor picks the
    // result's embedded record.
    return fillIdentifiers(list, records, count, [](_COSAPI_FPRecord &r) -> _COSAPI_FPRecord & { return r; });
}

uint32_t FPAPI_ModuleKey::deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Without records every finger is deleted, and count is not read.
    if (!records) return simple(handle, context, nullptr, MODKEY_INS_DELETE, 0x00, 0x00, 0);
    // Only a single record can be deleted, so a count of 0 or 2 with records is refused.
    if (count != 1 || records[0].dataType != FP_DATA_INDEX || records[0].index > kMaxIndex) return COSAPI_ARGUMENTBAD;
    const unsigned char index = static_cast<unsigned char>(records[0].index);
    CmdSet_UKeyEx request;
    // For example, index 5 becomes P1 1, P2 6 and one data byte 5.
    const uint32_t composed = request.compose(KEY_FP_CLA, MODKEY_INS_DELETE, 0x01,
                                              static_cast<unsigned char>(index + 1), &index, 1);
    if (composed != COSAPI_OK) return composed;
    return apdu(handle, context, nullptr, request);
}

uint32_t FPAPI_ModuleKey::exportData(void *handle, void *context, unsigned char ins, unsigned char *buffer,
                                     size_t *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Only length is required here; what a null buffer or a short length leads to is decided by
    // copyOut.
    if (!length) return COSAPI_ARGUMENTBAD;
    std::vector<unsigned char> data;
    rc = query(handle, context, ins, 0x00, data);
    if (rc != COSAPI_OK) return rc;
    return disktransport::copyOut(data.data(), data.size(), buffer, length);
}

uint32_t FPAPI_ModuleKey::importData(void *handle, void *context, unsigned char ins, const unsigned char *data,
                                     size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // A null source is refused; length is passed to compose as given.
    if (!data) return COSAPI_ARGUMENTBAD;
    CmdSet_UKeyEx request;
    rc = request.compose(KEY_FP_CLA, ins, 0x00, 0x00, data, length);
    if (rc != COSAPI_OK) return rc;
    return apdu(handle, context, nullptr, request);
}

uint32_t FPAPI_ModuleKey::getEnrollFPData(void *handle, void *context, unsigned char *buffer, size_t *length) {
    return exportData(handle, context, MODKEY_INS_EXPORT_DATA, buffer, length);
}

uint32_t FPAPI_ModuleKey::getEnrollFPModule(void *handle, void *context, unsigned char *buffer, size_t *length) {
    return exportData(handle, context, MODKEY_INS_EXPORT_MODULE, buffer, length);
}

uint32_t FPAPI_ModuleKey::importFPData(void *handle, void *context, const unsigned char *data, size_t length) {
    return importData(handle, context, MODKEY_INS_IMPORT_DATA, data, length);
}

uint32_t FPAPI_ModuleKey::importFPModule(void *handle, void *context, const unsigned char *data, size_t length) {
    return importData(handle, context, MODKEY_INS_IMPORT_MODULE, data, length);
}

uint32_t FPAPI_ModuleKey::getSensorImage(void *handle, void *context, unsigned char kind, unsigned char *buffer,
                                         size_t *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Kind is checked before length, so a wrong kind answers COSAPI_NOT_SUPPORTED even when length
    // is null.
    if (kind != kImageKind) return COSAPI_NOT_SUPPORTED;
    if (!length) return COSAPI_ARGUMENTBAD;
    std::vector<unsigned char> head;
    rc = query(handle, context, MODKEY_INS_IMAGE, 0x00, head);
    if (rc != COSAPI_OK) return rc;
    if (head.empty()) return COSAPI_RECEIVE_DATA_INVALID;
    // The block count is one byte, so at most 255 blocks are read.
    const unsigned blocks = head[0];

    std::vector<unsigned char> image;
    std::vector<unsigned char> block;
    for (unsigned i = 0; i < blocks; ++i) {
        // Each block is requested by its number in P2, and block is overwritten by each reply
        // rather than appended to.
        rc = simple(handle, context, nullptr, MODKEY_INS_IMAGE, 0x01, static_cast<unsigned char>(i), 0, &block);
        if (rc != COSAPI_OK) return rc;
        image.insert(image.end(), block.begin(), block.end());
    }
    // The caller learns the whole image's size, also when its buffer is short.
    if (buffer && *length < image.size()) {
        *length = image.size();
        return COSAPI_BUFFER_TOO_SMALL;
    }
    // A null buffer only reports the length and succeeds.
    if (buffer && !image.empty()) std::memcpy(buffer, image.data(), image.size());
    *length = image.size();
    return COSAPI_OK;
}
