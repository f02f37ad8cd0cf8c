/*
 * Runs each TF-card PIN operation as one command through cosapi::ccore::exchange on the kept
 * BaseAPIEx_CCore. Every public method first calls ready(), then checks its arguments, then goes
 * through command() or, for one-byte answers, readByte(). initPIN and changePIN assemble their
 * data in a SecureBytes inside cosapi::cosapiGuard. verifyPIN sends the caller's buffer directly.
 * The PIN kind argument is accepted and dropped everywhere.
 */
#include "COSAPI/api/pin/AuthAPI_CCoreTF.h"

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/api/bank/CCoreApdu.h"
#include "COSAPI/transport/BaseAPIEx_CCore.h"
#include "COSAPI/transport/CmdSet_APDU.h"

using commutil::SecureBytes;

namespace {

// Shared by verifyPIN, which sends the PIN, and getRetryCount, which sends no data and reads the
// one-byte answer.
constexpr unsigned char kInsVerify = 0x20;
constexpr unsigned char kInsSetPIN = 0x8A;
constexpr unsigned char kInsInitState = 0x8C;
constexpr unsigned char kInsClearState = 0x8E;
// P1 of 0x8A chooses between setting a first PIN and changing an existing one under the same
// command byte.
constexpr unsigned char kSetInit = 0x00;
constexpr unsigned char kSetChange = 0x01;
// Precedes the length of the PIN being set.
constexpr unsigned char kNewPINTag = 0x0A;

// A null pointer, length 0 or length 33 and above is refused, so the single length byte written by
// putPIN never truncates.
bool validPIN(const unsigned char *pin, size_t length) {
    return pin != nullptr && length >= 1 && length <= AuthAPI_CCoreTF::kMaxPINLength;
}

// Appends the length byte and the PIN at `at`; returns the position after them.
size_t putPIN(SecureBytes &data, size_t at, const unsigned char *pin, size_t length) {
    // Length fits one byte because validPIN has capped it at kMaxPINLength; the caller must size
    // data for 1 + length bytes from at.
    data[at++] = static_cast<unsigned char>(length);
    for (size_t i = 0; i < length; ++i) data[at++] = pin[i];
    return at;
}

}  // namespace

// The parser is owned here; the transport pointer is kept as given.
AuthAPI_CCoreTF::AuthAPI_CCoreTF(BaseAPIEx_CCore *transport) : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

AuthAPI_CCoreTF::~AuthAPI_CCoreTF() = default;

uint32_t AuthAPI_CCoreTF::ready() const { return cosapi::ccore::checkObjects(m_baseAPI, m_recvParser.get()); }

uint32_t AuthAPI_CCoreTF::command(void *handle, void *context, unsigned char ins, unsigned char p1,
                                  const unsigned char *data, size_t length, CmdSet_UKeyEx &reply) {
    // P2 is always 0x00; only the instruction, P1 and data vary between operations.
    return cosapi::ccore::exchange(*m_baseAPI, handle, context, ins, p1, 0x00, data, length, reply);
}

// On any failure *value is left as it was; only an answer of exactly one byte is copied.
uint32_t AuthAPI_CCoreTF::readByte(void *handle, void *context, unsigned char ins, unsigned char *value) {
    CmdSet_UKeyEx reply;
    const uint32_t rc = command(handle, context, ins, 0x00, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    if (reply.m_inLen != 1) return COSAPI_IN_DATA_INVALID;
    *value = reply.m_inData[0];
    return COSAPI_OK;
}

uint32_t AuthAPI_CCoreTF::verifyPIN(void *handle, void *context, unsigned char, const unsigned char *pin,
                                    size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The PIN goes out bare, without the length byte that the 0x8A commands prefix.
    if (!validPIN(pin, length)) return COSAPI_RECVPARSER_INVALID;
    CmdSet_UKeyEx reply;
    return command(handle, context, kInsVerify, 0x00, pin, length, reply);
}

uint32_t AuthAPI_CCoreTF::initPIN(void *handle, void *context, unsigned char, const unsigned char *pin,
                                  size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!validPIN(pin, length)) return COSAPI_RECVPARSER_INVALID;
    return cosapi::cosapiGuard([&] {
        // Two bytes beyond the PIN, the tag and the length: a 6-byte PIN gives 8 bytes, 0A 06
        // p0..p5.
        SecureBytes data(2 + length);
        data[0] = kNewPINTag;
        putPIN(data, 1, pin, length);
        CmdSet_UKeyEx reply;
        return command(handle, context, kInsSetPIN, kSetInit, data.data(), data.size(), reply);
    });
}

uint32_t AuthAPI_CCoreTF::changePIN(void *handle, void *context, unsigned char, const unsigned char *oldPin,
                                    size_t oldLength, const unsigned char *newPin, size_t newLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!validPIN(oldPin, oldLength) || !validPIN(newPin, newLength)) return COSAPI_RECVPARSER_INVALID;
    return cosapi::cosapiGuard([&] {
        // Example: a 4-byte old PIN and a 6-byte new PIN make 1+4+2+6 = 13 bytes, 04 o0..o3 0A 06
        // n0..n5; putPIN returns 5, where the tag goes.
        SecureBytes data(1 + oldLength + 2 + newLength);
        size_t at = putPIN(data, 0, oldPin, oldLength);
        data[at++] = kNewPINTag;
        putPIN(data, at, newPin, newLength);
        CmdSet_UKeyEx reply;
        return command(handle, context, kInsSetPIN, kSetChange, data.data(), data.size(), reply);
    });
}

uint32_t AuthAPI_CCoreTF::getRetryCount(void *handle, void *context, unsigned char, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // A null output is refused after ready() but before anything reaches the card.
    if (!count) return COSAPI_ARGUMENTBAD;
    unsigned char tries = 0;
    rc = readByte(handle, context, kInsVerify, &tries);
    // The one-byte count is widened into size_t only on success, so count keeps its old value on
    // failure.
    if (rc == COSAPI_OK) *count = tries;
    return rc;
}

uint32_t AuthAPI_CCoreTF::getPINInitState(void *handle, void *context, unsigned char, unsigned char *state) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!state) return COSAPI_ARGUMENTBAD;
    return readByte(handle, context, kInsInitState, state);
}

// No data is sent and the reply is discarded; only the status matters.
uint32_t AuthAPI_CCoreTF::clearPINState(void *handle, void *context, unsigned char) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyEx reply;
    return command(handle, context, kInsClearState, 0x00, nullptr, 0, reply);
}
