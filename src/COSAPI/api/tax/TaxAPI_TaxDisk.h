// The tax application of the tax disk (COS type 59): keys, challenge and
// authentication, authentication states, work mode and the opening of the
// disk. Each operation is one short APDU of class 0x80 (CmdSet_UKey) in a
// framed block of the core's BaseAPIEx_VeskBV, under the transport's channel
// key, waiting while the disk is busy; the status word is mapped with
// RecvParser_SKF::commandRet (only 9000 is success).
//
//   getChallenge       84  Le = the length (low 8 bits)   the first length bytes
//   initKey            A0  64 bytes of key data           status only
//   readProtectPubKey  A2  Le 00                          the answer data
//   exportKeys         A4  P1 = kind 0-3, Le 00           the answer data
//   internalAuth       A6  the caller's data              the answer data
//   openDiskOnline     A8  the caller's data              the answer data
//   openDiskOffline    AC  the caller's data              the answer data
//   externalAuth       AE (key 0) / AF (key 3), the data  status only
//   getAuthState       B0  Le 00                          byte 0, 1 or 2
//   clearAuthState     B6  Le 00                          status only
//   setWorkMode        B8  the mode byte                  status only
//   getWorkMode        BA  Le 01                          byte 0
//
// Answer buffers: *length in is the buffer's size, out the answer's length;
// a buffer smaller than the answer gives COSAPI_BUFFER_TOO_SMALL with the
// needed length in *length and nothing copied (the answer is lost: an answer
// holds at most 494 bytes). Command data goes in one APDU: at most 255 bytes.
// Answers shorter than the bytes an operation takes give
// COSAPI_RECEIVE_DATA_INVALID. Every out-parameter is required, and outputs
// are written only on success.
//
// Every operation tests, in order, the transport (COSAPI_BASEAPI_INVALID),
// the parser (COSAPI_RECVPARSER_INVALID) and its arguments
// (COSAPI_ARGUMENTBAD) before anything is sent.
#pragma once

#include <memory>

#include "COSAPI/api/disk/DiskVendorCommands.h"
#include "COSAPI/api/tax/TaxAPI.h"

class BaseAPIEx_VeskBV;
class RecvParser_SKF;

namespace cosapi {
namespace tax {
enum : unsigned char {
    TAX_CLA = 0x80,
    TAX_INS_GET_CHALLENGE = 0x84,
    TAX_INS_INIT_KEY = 0xA0,
    TAX_INS_READ_PROTECT_PUBKEY = 0xA2,
    TAX_INS_EXPORT_KEYS = 0xA4,
    TAX_INS_INTERNAL_AUTH = 0xA6,
    TAX_INS_OPEN_DISK_ONLINE = 0xA8,
    TAX_INS_OPEN_DISK_OFFLINE = 0xAC,
    TAX_INS_EXTERNAL_AUTH_0 = 0xAE,
    TAX_INS_EXTERNAL_AUTH_3 = 0xAF,
    TAX_INS_GET_AUTH_STATE = 0xB0,
    TAX_INS_CLEAR_AUTH_STATE = 0xB6,
    TAX_INS_SET_WORK_MODE = 0xB8,
    TAX_INS_GET_WORK_MODE = 0xBA,
};
constexpr size_t kInitKeyLength = 64;
}  // namespace tax
}  // namespace cosapi

class TaxAPI_TaxDisk : public TaxAPI {
public:
    explicit TaxAPI_TaxDisk(BaseAPIEx_VeskBV *transport);
    ~TaxAPI_TaxDisk() override;

    uint32_t getChallenge(void *handle, void *context, unsigned char *buffer, size_t length) override;
    uint32_t initKey(void *handle, void *context, unsigned char *data, size_t length) override;
    // Not offered by the disk: COSAPI_NOT_SUPPORTED without an exchange.
    uint32_t importManagePubKey(void *handle, void *context, const unsigned char *key, size_t length) override;
    uint32_t readProtectPubKey(void *handle, void *context, unsigned char *key, size_t *length) override;
    uint32_t exportKeys(void *handle, void *context, unsigned char kind, unsigned char *keys, size_t *length) override;
    uint32_t internalAuth(void *handle, void *context, const unsigned char *data, size_t length,
                          unsigned char *answer, size_t *answerLength) override;
    uint32_t openDiskOnline(void *handle, void *context, const unsigned char *data, size_t length,
                            unsigned char *answer, size_t *answerLength) override;
    uint32_t openDiskOffline(void *handle, void *context, const unsigned char *data, size_t length,
                             unsigned char *answer, size_t *answerLength) override;
    // keyKind 0 or 3; the first byte string is not sent.
    uint32_t externalAuth(void *handle, void *context, unsigned char keyKind, const unsigned char *first,
                          size_t firstLength, const unsigned char *second, size_t secondLength) override;
    // The exchange comes first; which (0, 1 or 2) picks the answer byte.
    uint32_t getAuthState(void *handle, void *context, unsigned int which, unsigned int *state) override;
    uint32_t clearAuthState(void *handle, void *context) override;
    uint32_t setWorkMode(void *handle, void *context, unsigned char mode) override;
    uint32_t getWorkMode(void *handle, void *context, unsigned char *mode) override;

private:
    struct Apdu;
    uint32_t checks() const;
    // One APDU; answer (may be null) receives the data without the status word on success.
    uint32_t transmit(void *handle, void *context, const Apdu &apdu, cosapi::disk::Bytes *answer);
    // An APDU with the caller's data whose whole answer goes to (buffer, *length).
    uint32_t dataAndAnswer(void *handle, void *context, unsigned char ins, const unsigned char *data, size_t length,
                           unsigned char *answer, size_t *answerLength);
    // An APDU with Le 00 whose whole answer goes to (buffer, *length).
    uint32_t answerOf(void *handle, void *context, unsigned char ins, unsigned char p1, unsigned char *answer,
                      size_t *answerLength);

    cosapi::disk::VendorDiskLink m_link;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
