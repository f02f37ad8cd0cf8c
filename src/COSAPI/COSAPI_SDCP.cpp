// The secure-connection records: each is a fixed row of owned blobs, built
// and released by one pair of helpers over the record's members in order.
#include "COSAPI/COSAPI_SDCP.h"

#include <array>
#include <initializer_list>
#include <memory>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/COSAPIRecord.h"

namespace {

using BlobSlot = _COSAPI_DATA_BLOB **;

// One caller string, handed to COSAPI_DataBlob_Set for the blob whose slot has the same position
// as this pair in the initializer list.
struct Bytes {
    const unsigned char *data;
    size_t length;
};

// Each record's blob members, in member order.
std::array<BlobSlot, 2> slotsOf(_COSAPI_SDCP_Handshake_Host &r) { return {&r.hostRandom, &r.hostPublicKey}; }
// This order is the pairing rule for COSAPI_SDCP_Handshake_Device_New: newRecord fills slot i from
// the i-th pair, so swapping two entries here would put, for example, the device signature bytes
// into the model signature member.
std::array<BlobSlot, 10> slotsOf(_COSAPI_SDCP_Handshake_Device &r) {
    return {&r.deviceRandom,    &r.modelCertificate, &r.firstCACertificate, &r.secondCACertificate,
            &r.devicePublicKey, &r.firmwarePublicKey, &r.firmwareHash,     &r.modelSignature,
            &r.deviceSignature, &r.mac};
}
// Single-blob records; their New functions pass exactly one pair, so the size check in newRecord
// holds for them.
std::array<BlobSlot, 1> slotsOf(_COSAPI_SDCP_Reconnect_Host &r) { return {&r.hostRandom}; }
std::array<BlobSlot, 1> slotsOf(_COSAPI_SDCP_Reconnect_Device &r) { return {&r.mac}; }

// Releases the blobs in member order; the first missing one ends the call
// with its code and the record is kept.
template <class Record>
uint32_t freeRecord(Record **record) {
    // A null handle, or a record pointer an earlier successful Free already nulled, answers
    // COSAPI_ARGUMENTBAD before any blob is touched.
    if (!record || !*record) return COSAPI_ARGUMENTBAD;
    for (BlobSlot slot : slotsOf(**record)) {
        const uint32_t rc = COSAPI_DataBlob_Free(slot);
        if (rc != COSAPI_OK) return rc;
    }
    // Reached only when every blob call returned COSAPI_OK; nulling the caller's pointer makes a
    // second Free on it answer COSAPI_ARGUMENTBAD rather than delete again.
    delete *record;
    *record = nullptr;
    return COSAPI_OK;
}

// Checks every string, then fills the record's blobs in member order. On a
// failure the half-built record is released and *out left unwritten.
template <class Record>
uint32_t newRecord(Record **out, std::initializer_list<Bytes> strings) {
    if (!out) return COSAPI_ARGUMENTBAD;
    // All strings are checked before anything is allocated, so a bad pair anywhere, for example a
    // zero-length mac as the tenth pair, answers COSAPI_ARGUMENTBAD with nothing to undo.
    for (const Bytes &s : strings) {
        if (!s.data || s.length == 0) return COSAPI_ARGUMENTBAD;
    }
    // Value-initialised, so every blob pointer starts null, which release relies on to skip slots
    // not yet filled; the unique_ptr deletes the record itself on every early return.
    std::unique_ptr<Record> record(new Record{});
    const auto slots = slotsOf(*record);
    // Compares the record's blob count with the number of pairs, 10 and 10 for the device
    // handshake; a mismatch returns before any blob exists.
    if (slots.size() != strings.size()) return COSAPI_ARGUMENTBAD;
    // The caller gets the code of the failing step, not the codes of these frees.
    auto release = [&] {
        for (BlobSlot slot : slots) {
            if (*slot) COSAPI_DataBlob_Free(slot);
        }
    };
    size_t i = 0;
    for (const Bytes &s : strings) {
        // If New fails for slot 3, slots 0 to 2 already hold set blobs and release frees them
        // before the code is returned.
        uint32_t rc = COSAPI_DataBlob_New(slots[i]);
        // Set runs only after New succeeded; when Set fails, the blob New placed in the slot is
        // freed by release as well.
        if (rc == COSAPI_OK) rc = COSAPI_DataBlob_Set(*slots[i], s.data, s.length);
        if (rc != COSAPI_OK) {
            release();
            return rc;
        }
        ++i;
    }
    *out = record.release();
    return COSAPI_OK;
}

}  // namespace

extern "C" {

uint32_t COSAPI_SDCP_Handshake_Host_New(const unsigned char *hostRandom, size_t hostRandomLength,
                                        const unsigned char *hostPublicKey, size_t hostPublicKeyLength,
                                        _COSAPI_SDCP_Handshake_Host **out) {
    // The build runs inside cosapi::cosapiGuard, and the guard's result is what the C caller
    // receives.
    return cosapi::cosapiGuard([&] {
        return newRecord<_COSAPI_SDCP_Handshake_Host>(
            out, {{hostRandom, hostRandomLength}, {hostPublicKey, hostPublicKeyLength}});
    });
}

// Frees hostRandom, then hostPublicKey, in the order slotsOf lists them.
uint32_t COSAPI_SDCP_Handshake_Host_Free(_COSAPI_SDCP_Handshake_Host **record) { return freeRecord(record); }

uint32_t COSAPI_SDCP_Handshake_Device_New(
    const unsigned char *deviceRandom, size_t deviceRandomLength, const unsigned char *modelCertificate,
    size_t modelCertificateLength, const unsigned char *firstCACertificate, size_t firstCACertificateLength,
    const unsigned char *secondCACertificate, size_t secondCACertificateLength, const unsigned char *devicePublicKey,
    size_t devicePublicKeyLength, const unsigned char *firmwarePublicKey, size_t firmwarePublicKeyLength,
    const unsigned char *firmwareHash, size_t firmwareHashLength, const unsigned char *modelSignature,
    size_t modelSignatureLength, const unsigned char *deviceSignature, size_t deviceSignatureLength,
    const unsigned char *mac, size_t macLength, _COSAPI_SDCP_Handshake_Device **out) {
    return cosapi::cosapiGuard([&] {
        // The ten pairs follow the parameter order, which must stay equal to the member order in
        // slotsOf for the device handshake.
        return newRecord<_COSAPI_SDCP_Handshake_Device>(out,
                                                            {{deviceRandom, deviceRandomLength},
                                                             {modelCertificate, modelCertificateLength},
                                                             {firstCACertificate, firstCACertificateLength},
                                                             {secondCACertificate, secondCACertificateLength},
                                                             {devicePublicKey, devicePublicKeyLength},
                                                             {firmwarePublicKey, firmwarePublicKeyLength},
                                                             {firmwareHash, firmwareHashLength},
                                                             {modelSignature, modelSignatureLength},
                                                             {deviceSignature, deviceSignatureLength},
                                                             {mac, macLength}});
    });
}

// Stops at the first blob whose free fails, leaving the record and the caller's pointer as they
// are, so the caller can retry.
uint32_t COSAPI_SDCP_Handshake_Device_Free(_COSAPI_SDCP_Handshake_Device **record) { return freeRecord(record); }

uint32_t COSAPI_SDCP_Reconnect_Host_New(const unsigned char *hostRandom, size_t length,
                                        _COSAPI_SDCP_Reconnect_Host **out) {
    return cosapi::cosapiGuard([&] {
        // One pair, matched to the record's single hostRandom slot.
        return newRecord<_COSAPI_SDCP_Reconnect_Host>(out, {{hostRandom, length}});
    });
}

uint32_t COSAPI_SDCP_Reconnect_Host_Free(_COSAPI_SDCP_Reconnect_Host **record) { return freeRecord(record); }

uint32_t COSAPI_SDCP_Reconnect_Device_New(const unsigned char *mac, size_t length,
                                          _COSAPI_SDCP_Reconnect_Device **out) {
    return cosapi::cosapiGuard([&] {
        // One pair, matched to the record's single mac slot.
        return newRecord<_COSAPI_SDCP_Reconnect_Device>(out, {{mac, length}});
    });
}

// Releases the mac blob, then the record, and nulls the caller's pointer.
uint32_t COSAPI_SDCP_Reconnect_Device_Free(_COSAPI_SDCP_Reconnect_Device **record) { return freeRecord(record); }

}  // extern "C"
