// Fingerprint interface of the record-table modules that also speak the module
// side of SDCP, the secure device connection protocol (commands 0xD1-0xD7).
//
// The object moves bytes between the facade's secure-connection records and
// the module and keeps one flag: connected, set by the first successful
// handshake for the rest of its life. It verifies none of the module's
// answers (certificates, signatures, MACs): that is the caller's job, with the
// CA certificates the handshake record carries.
//
// The SDCP commands go out with the caller's device context unchanged: without
// a time-out in it they wait for the module's answer without limit. Ordinary
// enrolment, verification, lists and deletion are the record-table module's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataFPModule.h"

class FPAPI_WBFMOCSecureFPModule : public FPAPI_WBFMOCDataFPModule {
public:
    explicit FPAPI_WBFMOCSecureFPModule(BaseAPIEx_WBFKey *transport);
    ~FPAPI_WBFMOCSecureFPModule() override;

    // The three certificate size limits (3072 each).
    uint32_t get_cert_sizes(void *handle, void *context, size_t *first, size_t *second, size_t *third) override;
    // The handshake; on success *device is a new record and the object is connected.
    uint32_t connect_secure(void *handle, void *context, const _COSAPI_SDCP_Handshake_Host *host,
                            _COSAPI_SDCP_Handshake_Device **device) override;
    uint32_t reconnect_secure(void *handle, void *context, const _COSAPI_SDCP_Reconnect_Host *host,
                              _COSAPI_SDCP_Reconnect_Device **device) override;
    // *nonce is an out parameter: set to null on entry, never released; on
    // success a new blob with the module's 32-byte nonce.
    uint32_t enroll_begin(void *handle, void *context, _COSAPI_DATA_BLOB **nonce) override;
    uint32_t enroll_commit(void *handle, void *context, const _COSAPI_DATA_BLOB *id) override;
    // Nothing to do on the module: answers 0.
    uint32_t enroll_discard(void *handle, void *context) override;
    uint32_t identify_confirm(void *handle, void *context, const _COSAPI_DATA_BLOB *nonce, _COSAPI_DATA_BLOB **id,
                              _COSAPI_DATA_BLOB **mac) override;
    // The fingers in the slots type selects, as index records, or as data
    // records when the first element is a data record on entry. count: the
    // array's capacity in, the number of fingers out.
    uint32_t get_secure_fp_list(void *handle, void *context, _COSAPI_SDCP_SecureFingerType type,
                                _COSAPI_FPRecord *records, size_t *count) override;
    uint32_t set_cert_protect(void *handle, void *context, bool protect) override;

    bool isSecureConnected() const { return m_secureConnected; }

    // Descrambles a protected handshake answer in place.
    static uint32_t cert_protect_decrypt(unsigned char *data, uint64_t length);

    // The fields of a handshake answer, pointing into the answer's bytes.
    struct HandshakeAnswer {
        const unsigned char *deviceRandom = nullptr;
        size_t deviceRandomLength = 0;
        const unsigned char *modelCertificate = nullptr;
        size_t modelCertificateLength = 0;
        const unsigned char *devicePublicKey = nullptr;    // 65 bytes
        const unsigned char *firmwarePublicKey = nullptr;  // 65 bytes
        const unsigned char *firmwareHash = nullptr;       // 32 bytes
        const unsigned char *modelSignature = nullptr;     // 64 bytes
        const unsigned char *deviceSignature = nullptr;    // 64 bytes
        const unsigned char *mac = nullptr;                // 32 bytes
    };
    // COSAPI_RECEIVE_DATA_INVALID when the bytes are fewer than the fields need;
    // bytes after the last field are ignored.
    static uint32_t parseHandshakeAnswer(const unsigned char *data, size_t length, HandshakeAnswer &out);

private:
    // One SDCP command with the caller's context as it is; with reply the
    // reply's data is kept there (its buffer reset first).
    uint32_t sdcpExchange(void *handle, void *context, unsigned char command, const unsigned char *data,
                          size_t length, CmdSet_SModule *reply);

    bool m_secureConnected = false;
    uint64_t m_certSizes[3] = {3072, 3072, 3072};
    bool m_certProtect = false;
};
