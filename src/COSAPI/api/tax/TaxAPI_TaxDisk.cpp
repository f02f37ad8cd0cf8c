/*
 * Implements the tax-disk operations as single short APDUs. A public operation runs checks for
 * transport and parser, tests its arguments, and builds an Apdu that either asks for Le bytes or
 * carries the caller's data. transmit composes that Apdu into a CmdSet_UKey and sends it through
 * the VendorDiskLink under the transport's key with m_waitWhileIdle set. It then maps the status
 * word with RecvParser_SKF::commandRet and returns the reply data. dataAndAnswer and answerOf wrap
 * the two common shapes and copy the whole answer out through copyAnswer.
 */
#include "COSAPI/api/tax/TaxAPI_TaxDisk.h"

#include <cstring>

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/RecvParser.h"

using cosapi::disk::Bytes;
namespace tax = cosapi::tax;

namespace {

// The data field of one short APDU holds at most 255 bytes; longer command data is refused with
// COSAPI_ARGUMENTBAD, not split across commands.
constexpr size_t kMaxCommandData = 0xFF;
// exportKeys accepts kinds 0 to 3, which it sends as P1.
constexpr unsigned char kMaxKeyKind = 3;
// The getAuthState reply must hold at least this many bytes, one for each index 0, 1 and 2.
constexpr size_t kAuthStates = 3;

// Data and length agree when a pointer is given or there is nothing to send: null with length 0
// passes, while null with length 5 fails.
bool agrees(const unsigned char *data, size_t length) { return data != nullptr || length == 0; }

// The answer into the caller's buffer of *length bytes.
uint32_t copyAnswer(const Bytes &answer, unsigned char *buffer, size_t *length) {
    // Example: a 100-byte answer into a buffer with *length 64 sets *length to 100 and copies
    // nothing, so the caller has to send the command again with a larger buffer.
    if (*length < answer.size()) {
        *length = answer.size();
        return COSAPI_BUFFER_TOO_SMALL;
    }
    // The copy is skipped for an empty answer, which sets *length to 0 and leaves the buffer
    // untouched.
    if (!answer.empty()) std::memcpy(buffer, answer.data(), answer.size());
    *length = answer.size();
    return COSAPI_OK;
}

}  // namespace

// One command: INS, P1, and either an expected length or command data.
struct TaxAPI_TaxDisk::Apdu {
    unsigned char ins;
    unsigned char p1;
    // Chooses the compose overload in transmit: true sends data and length, false sends le.
    bool hasData;
    // The expected answer length, used only when hasData is false.
    size_t le;
    // Borrowed from the caller, so it must stay valid until transmit returns.
    const unsigned char *data;
    size_t length;

    // P1 comes from the caller (exportKeys puts the kind there), and no data is attached.
    static Apdu expecting(unsigned char ins, unsigned char p1, size_t le) { return {ins, p1, false, le, nullptr, 0}; }
    // Commands that carry data always use P1 0x00.
    static Apdu carrying(unsigned char ins, const unsigned char *data, size_t length) {
        return {ins, 0x00, true, 0, data, length};
    }
};

// The transport is not tested here; checks reports COSAPI_BASEAPI_INVALID later when the link has
// none.
TaxAPI_TaxDisk::TaxAPI_TaxDisk(BaseAPIEx_VeskBV *transport)
    : m_link(transport), m_recvParser(new RecvParser_SKF) {}

TaxAPI_TaxDisk::~TaxAPI_TaxDisk() = default;

// Every operation except importManagePubKey runs this before testing its arguments, so a missing
// transport outranks a bad argument.
uint32_t TaxAPI_TaxDisk::checks() const {
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t TaxAPI_TaxDisk::transmit(void *handle, void *context, const Apdu &apdu, Bytes *answer) {
    CmdSet_UKey request;
    // P2 is always 0x00; only INS, P1 and the data or Le differ between operations.
    if (apdu.hasData)
        request.compose(tax::TAX_CLA, apdu.ins, apdu.p1, 0x00, apdu.data, apdu.length);
    else
        request.compose(tax::TAX_CLA, apdu.ins, apdu.p1, 0x00, apdu.le);
    CmdSet_UKey response;
    CmdControlParam wait;
    // Every tax command goes out with m_waitWhileIdle set to 1.
    wait.m_waitWhileIdle = 1;
    uint32_t rc = m_link.exchange(handle, context, m_link.transportKey(), &wait, request, response);
    if (rc != COSAPI_OK) return rc;
    // false selects the token meaning of the status word rather than the fingerprint one, and a
    // failing status returns before answer is touched.
    rc = RecvParser_SKF::commandRet(response.m_sw, /*fingerprintCommand=*/false);
    if (rc != COSAPI_OK) return rc;
    if (answer) {
        const unsigned char *data = response.m_inData.get();
        // A null data pointer counts as an empty answer, so nothing is ever read from null,
        // whatever m_inLen says.
        answer->assign(data, data + (data ? response.m_inLen : 0));
    }
    return COSAPI_OK;
}

uint32_t TaxAPI_TaxDisk::dataAndAnswer(void *handle, void *context, unsigned char ins, const unsigned char *data,
                                       size_t length, unsigned char *answer, size_t *answerLength) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // These checks happen before anything is sent: 256 bytes of data, or a null answer buffer,
    // returns COSAPI_ARGUMENTBAD without an exchange.
    if (!agrees(data, length) || length > kMaxCommandData || !answer || !answerLength) return COSAPI_ARGUMENTBAD;
    Bytes reply;
    rc = transmit(handle, context, Apdu::carrying(ins, data, length), &reply);
    if (rc != COSAPI_OK) return rc;
    return copyAnswer(reply, answer, answerLength);
}

uint32_t TaxAPI_TaxDisk::answerOf(void *handle, void *context, unsigned char ins, unsigned char p1,
                                  unsigned char *answer, size_t *answerLength) {
    Bytes reply;
    // Le 0 asks for whatever the disk returns; each caller has already run checks and tested its
    // pointers.
    const uint32_t rc = transmit(handle, context, Apdu::expecting(ins, p1, 0), &reply);
    if (rc != COSAPI_OK) return rc;
    return copyAnswer(reply, answer, answerLength);
}

uint32_t TaxAPI_TaxDisk::getChallenge(void *handle, void *context, unsigned char *buffer, size_t length) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!buffer) return COSAPI_ARGUMENTBAD;
    Bytes reply;
    // Only the low 8 bits of length go into Le; for example, length 16 asks for 0x10 bytes.
    rc = transmit(handle, context, Apdu::expecting(tax::TAX_INS_GET_CHALLENGE, 0x00, length & 0xFF), &reply);
    if (rc != COSAPI_OK) return rc;
    // A longer reply is accepted and only its first length bytes are copied, while a shorter one
    // writes nothing to buffer.
    if (reply.size() < length) return COSAPI_RECEIVE_DATA_INVALID;
    if (length != 0) std::memcpy(buffer, reply.data(), length);
    return COSAPI_OK;
}

uint32_t TaxAPI_TaxDisk::initKey(void *handle, void *context, unsigned char *data, size_t length) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // Exactly kInitKeyLength bytes are required: 63 or 65 give COSAPI_ARGUMENTBAD.
    if (!data || length != tax::kInitKeyLength) return COSAPI_ARGUMENTBAD;
    return transmit(handle, context, Apdu::carrying(tax::TAX_INS_INIT_KEY, data, length), nullptr);
}

// No checks run here, so this answers COSAPI_NOT_SUPPORTED even without a transport.
uint32_t TaxAPI_TaxDisk::importManagePubKey(void *, void *, const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t TaxAPI_TaxDisk::readProtectPubKey(void *handle, void *context, unsigned char *key, size_t *length) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!key || !length) return COSAPI_ARGUMENTBAD;
    return answerOf(handle, context, tax::TAX_INS_READ_PROTECT_PUBKEY, 0x00, key, length);
}

uint32_t TaxAPI_TaxDisk::exportKeys(void *handle, void *context, unsigned char kind, unsigned char *keys,
                                    size_t *length) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // A kind of 4 or more is refused before it could reach P1.
    if (kind > kMaxKeyKind || !keys || !length) return COSAPI_ARGUMENTBAD;
    return answerOf(handle, context, tax::TAX_INS_EXPORT_KEYS, kind, keys, length);
}

uint32_t TaxAPI_TaxDisk::internalAuth(void *handle, void *context, const unsigned char *data, size_t length,
                                      unsigned char *answer, size_t *answerLength) {
    return dataAndAnswer(handle, context, tax::TAX_INS_INTERNAL_AUTH, data, length, answer, answerLength);
}

uint32_t TaxAPI_TaxDisk::openDiskOnline(void *handle, void *context, const unsigned char *data, size_t length,
                                        unsigned char *answer, size_t *answerLength) {
    return dataAndAnswer(handle, context, tax::TAX_INS_OPEN_DISK_ONLINE, data, length, answer, answerLength);
}

uint32_t TaxAPI_TaxDisk::openDiskOffline(void *handle, void *context, const unsigned char *data, size_t length,
                                         unsigned char *answer, size_t *answerLength) {
    return dataAndAnswer(handle, context, tax::TAX_INS_OPEN_DISK_OFFLINE, data, length, answer, answerLength);
}

// first and firstLength are neither checked nor sent.
uint32_t TaxAPI_TaxDisk::externalAuth(void *handle, void *context, unsigned char keyKind, const unsigned char *,
                                      size_t, const unsigned char *second, size_t secondLength) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    unsigned char ins = 0;
    // keyKind 0 selects TAX_INS_EXTERNAL_AUTH_0 and 3 selects TAX_INS_EXTERNAL_AUTH_3; any other
    // value is refused before the data is checked.
    if (keyKind == 0)
        ins = tax::TAX_INS_EXTERNAL_AUTH_0;
    else if (keyKind == 3)
        ins = tax::TAX_INS_EXTERNAL_AUTH_3;
    else
        return COSAPI_ARGUMENTBAD;
    if (!agrees(second, secondLength) || secondLength > kMaxCommandData) return COSAPI_ARGUMENTBAD;
    return transmit(handle, context, Apdu::carrying(ins, second, secondLength), nullptr);
}

uint32_t TaxAPI_TaxDisk::getAuthState(void *handle, void *context, unsigned int which, unsigned int *state) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!state) return COSAPI_ARGUMENTBAD;
    Bytes reply;
    rc = transmit(handle, context, Apdu::expecting(tax::TAX_INS_GET_AUTH_STATE, 0x00, 0), &reply);
    if (rc != COSAPI_OK) return rc;
    if (which >= kAuthStates) return COSAPI_ARGUMENTBAD;
    if (reply.size() < kAuthStates) return COSAPI_RECEIVE_DATA_INVALID;
    *state = reply[which];
    return COSAPI_OK;
}

uint32_t TaxAPI_TaxDisk::clearAuthState(void *handle, void *context) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    return transmit(handle, context, Apdu::expecting(tax::TAX_INS_CLEAR_AUTH_STATE, 0x00, 0), nullptr);
}

uint32_t TaxAPI_TaxDisk::setWorkMode(void *handle, void *context, unsigned char mode) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // The mode is sent as a one-byte data field taken from the parameter's own storage.
    return transmit(handle, context, Apdu::carrying(tax::TAX_INS_SET_WORK_MODE, &mode, 1), nullptr);
}

uint32_t TaxAPI_TaxDisk::getWorkMode(void *handle, void *context, unsigned char *mode) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!mode) return COSAPI_ARGUMENTBAD;
    Bytes reply;
    // Asks for one byte with Le 1; a longer reply is accepted and only byte 0 is read.
    rc = transmit(handle, context, Apdu::expecting(tax::TAX_INS_GET_WORK_MODE, 0x00, 1), &reply);
    if (rc != COSAPI_OK) return rc;
    if (reply.empty()) return COSAPI_RECEIVE_DATA_INVALID;
    *mode = reply[0];
    return COSAPI_OK;
}
