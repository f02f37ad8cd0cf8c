// Module replies read by the secure-connection module beyond its handshake:
// the reconnect MAC (0xD2), the enrolment nonce and commit, the identify
// answer and the finger slots. Whatever the module answers, each call
// answers 0 or a defined code, hands out records and blobs only on success
// (each blob holding what it says), and writes only within the caller's
// array.
//
// Input: byte 0 picks the operation, byte 1 a capacity; then the replies
// (tests/COSAPI/transport/ModuleReplyFuzz.h), as plain module packets. The
// reconnect, enrolment and identify operations follow a handshake, which
// takes the first reply.
#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSAPI_SDCP.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCSecureFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9283;

// A blob handed out holds its bytes; reading its last byte proves it.
void checkBlob(const _COSAPI_DATA_BLOB *blob) {
    if (!blob) return;
    if (blob->length && !blob->data) __builtin_trap();
    if (blob->length) {
        volatile unsigned char last = blob->data[blob->length - 1];
        (void)last;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data + 2, size - 2);
    if (!handle) return 0;
    const uint8_t operation = data[0];
    const size_t capacity = data[1] % 24;

    BaseAPIEx_WBFKey transport;
    FPAPI_WBFMOCSecureFPModule fp(&transport);
    static const unsigned char kBytes[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

    if (operation % 6 <= 2) {
        _COSAPI_SDCP_Handshake_Host *host = nullptr;
        if (COSAPI_SDCP_Handshake_Host_New(kBytes, sizeof kBytes, kBytes, sizeof kBytes, &host) != COSAPI_OK) return 0;
        _COSAPI_SDCP_Handshake_Device *device = nullptr;
        const uint32_t rc = fp.connect_secure(handle, nullptr, host, &device);
        COSAPI_SDCP_Handshake_Host_Free(&host);
        if (device) COSAPI_SDCP_Handshake_Device_Free(&device);
        modulefuzz::check(rc);
        if (rc != COSAPI_OK || !fp.isSecureConnected()) return 0;
    }

    switch (operation % 6) {
        case 0: {  // the reconnect MAC
            _COSAPI_SDCP_Reconnect_Host *host = nullptr;
            if (COSAPI_SDCP_Reconnect_Host_New(kBytes, sizeof kBytes, &host) != COSAPI_OK) return 0;
            _COSAPI_SDCP_Reconnect_Device *device = nullptr;
            const uint32_t rc = fp.reconnect_secure(handle, nullptr, host, &device);
            modulefuzz::check(rc);
            if (rc != COSAPI_OK && device) __builtin_trap();
            if (device) {
                checkBlob(device->mac);
                COSAPI_SDCP_Reconnect_Device_Free(&device);
            }
            COSAPI_SDCP_Reconnect_Host_Free(&host);
            break;
        }
        case 1: {  // the enrolment nonce, then the commit of an id
            _COSAPI_DATA_BLOB *nonce = nullptr;
            const uint32_t rc = fp.enroll_begin(handle, nullptr, &nonce);
            modulefuzz::check(rc);
            if (rc != COSAPI_OK && nonce) __builtin_trap();
            checkBlob(nonce);
            _COSAPI_DATA_BLOB *id = nullptr;
            if (COSAPI_DataBlob_New(&id) == COSAPI_OK && COSAPI_DataBlob_Set(id, kBytes, capacity + 1) == COSAPI_OK)
                modulefuzz::check(fp.enroll_commit(handle, nullptr, id));
            COSAPI_DataBlob_Free(&id);
            if (nonce) COSAPI_DataBlob_Free(&nonce);
            modulefuzz::check(fp.enroll_discard(handle, nullptr));
            break;
        }
        case 2: {  // the identify answer: an id and a MAC
            _COSAPI_DATA_BLOB *nonce = nullptr;
            if (COSAPI_DataBlob_New(&nonce) != COSAPI_OK) return 0;
            COSAPI_DataBlob_Set(nonce, kBytes, sizeof kBytes);
            _COSAPI_DATA_BLOB *id = nullptr;
            _COSAPI_DATA_BLOB *mac = nullptr;
            const uint32_t rc = fp.identify_confirm(handle, nullptr, nonce, &id, &mac);
            modulefuzz::check(rc);
            if (rc != COSAPI_OK && (id || mac)) __builtin_trap();
            checkBlob(id);
            checkBlob(mac);
            if (id) COSAPI_DataBlob_Free(&id);
            if (mac) COSAPI_DataBlob_Free(&mac);
            COSAPI_DataBlob_Free(&nonce);
            break;
        }
        case 3:
        case 4: {  // the fingers of the slots, as index or data records
            _COSAPI_FPRecord *records = nullptr;
            if (capacity && COSAPI_NewFPRecord(capacity, &records) != COSAPI_OK) return 0;
            if (records && operation % 6 == 4) records[0].dataType = FP_DATA_DATA;
            size_t count = capacity;
            const _COSAPI_SDCP_SecureFingerType type = 1 + (data[1] >> 6) % 3;
            const uint32_t rc = fp.get_secure_fp_list(handle, nullptr, type, records, &count);
            if (rc != COSAPI_FPLIST_TOO_SHORT) modulefuzz::check(rc);
            if (rc == COSAPI_OK && records && count > capacity) __builtin_trap();
            if (records) {
                modulefuzz::checkRecords(records, capacity);
                COSAPI_DeleteFPRecord(records, capacity);
            }
            break;
        }
        default: {  // certificate protection on, then the handshake answer descrambled
            modulefuzz::check(fp.set_cert_protect(handle, nullptr, true));
            _COSAPI_SDCP_Handshake_Host *host = nullptr;
            if (COSAPI_SDCP_Handshake_Host_New(kBytes, sizeof kBytes, kBytes, sizeof kBytes, &host) != COSAPI_OK)
                return 0;
            _COSAPI_SDCP_Handshake_Device *device = nullptr;
            const uint32_t rc = fp.connect_secure(handle, nullptr, host, &device);
            modulefuzz::check(rc);
            if (rc != COSAPI_OK && device) __builtin_trap();
            if (device) COSAPI_SDCP_Handshake_Device_Free(&device);
            COSAPI_SDCP_Handshake_Host_Free(&host);
            break;
        }
    }
    return 0;
}
