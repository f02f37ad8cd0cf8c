/*
 * Carries the module side of the SDCP commands for a record-table module. The calls check the
 * transport and their arguments, then send one command through sdcpExchange with the caller's
 * context unchanged, and copy fixed-length pieces of the reply into new blobs or records.
 * connect_secure must succeed first: until then reconnect_secure, enroll_begin, enroll_commit and
 * identify_confirm answer COSAPI_DEV_STATE_INVALID. With protection switched on by
 * set_cert_protect, the handshake answer is descrambled in place by cert_protect_decrypt before
 * parseHandshakeAnswer splits it into the fields COSAPI_SDCP_Handshake_Device_New takes.
 */
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCSecureFPModule.h"

#include <openssl/crypto.h>

#include <cstring>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSAPI_SDCP.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/api/fingerprint/SecureModuleSettings.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"

namespace {

constexpr size_t kPublicKeyLength = 65;
constexpr size_t kHashLength = 32;
constexpr size_t kSignatureLength = 64;
constexpr size_t kMacLength = 32;
constexpr size_t kNonceLength = 32;
constexpr size_t kIdLength = 32;
// Everything after the model certificate: two keys, the hash, two signatures, the MAC.
constexpr size_t kFixedTail = 2 * kPublicKeyLength + kHashLength + 2 * kSignatureLength + kMacLength;
// Size of each block cert_protect_decrypt XORs with one link of its SHA-256 key chain; it equals
// kHashLength, so one digest covers one block.
constexpr size_t kScrambleBlock = 32;

// Slot values of the module's finger list.
constexpr unsigned char kSlotFirstKind = 1;
constexpr unsigned char kSlotSecondKind = 2;

// True when the module's slot byte belongs to the requested kind; BOTH accepts either kind, and
// any other type selects nothing.
bool slotSelected(unsigned char slot, _COSAPI_SDCP_SecureFingerType type) {
    switch (type) {
        case COSAPI_SDCP_FINGER_FIRST:
            return slot == kSlotFirstKind;
        case COSAPI_SDCP_FINGER_SECOND:
            return slot == kSlotSecondKind;
        case COSAPI_SDCP_FINGER_BOTH:
            return slot == kSlotFirstKind || slot == kSlotSecondKind;
        default:
            return false;
    }
}

// A new blob holding bytes; null on failure.
uint32_t newBlob(const unsigned char *bytes, size_t length, _COSAPI_DATA_BLOB **out) {
    // The blob is freed again if setting its bytes fails, and *out is written only on success, so
    // a caller never receives a half-built blob.
    _COSAPI_DATA_BLOB *blob = nullptr;
    uint32_t rc = COSAPI_DataBlob_New(&blob);
    if (rc != COSAPI_OK) return rc;
    rc = COSAPI_DataBlob_Set(blob, bytes, length);
    if (rc != COSAPI_OK) {
        COSAPI_DataBlob_Free(&blob);
        return rc;
    }
    *out = blob;
    return COSAPI_OK;
}

}  // namespace

FPAPI_WBFMOCSecureFPModule::FPAPI_WBFMOCSecureFPModule(BaseAPIEx_WBFKey *transport)
    : FPAPI_WBFMOCDataFPModule(transport, false) {}

FPAPI_WBFMOCSecureFPModule::~FPAPI_WBFMOCSecureFPModule() = default;

uint32_t FPAPI_WBFMOCSecureFPModule::sdcpExchange(void *handle, void *context, unsigned char command,
                                                  const unsigned char *data, size_t length, CmdSet_SModule *reply) {
    // ModuleCall::asIs sends with the caller's context untouched, so any time-out comes only from
    // that context.
    return send(handle, context, ModuleCall::asIs(), command, data, length, reply);
}

// Reports the stored limits without asking the module; handle and context are not used.
uint32_t FPAPI_WBFMOCSecureFPModule::get_cert_sizes(void *, void *, size_t *first, size_t *second, size_t *third) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!first || !second || !third) return COSAPI_ARGUMENTBAD;
    *first = m_certSizes[0];
    *second = m_certSizes[1];
    *third = m_certSizes[2];
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCSecureFPModule::parseHandshakeAnswer(const unsigned char *data, size_t length,
                                                          HandshakeAnswer &out) {
    // Layout: one length byte, that many random bytes, a two-byte big-endian certificate length,
    // the certificate, then the 322-byte fixed tail. With a first byte of 32 and length bytes 0x01
    // 0x00 the certificate is 256 bytes, and the answer needs at least 1 + 32 + 2 + 256 + 322 =
    // 613 bytes.
    if (!data || length < 1) return COSAPI_RECEIVE_DATA_INVALID;
    size_t at = 0;
    const size_t randomLength = data[at++];
    // Here at is 1 and length is at least 1, so the subtraction cannot wrap; the +2 covers the two
    // certificate length bytes.
    if (length - at < randomLength + 2) return COSAPI_RECEIVE_DATA_INVALID;
    out.deviceRandom = data + at;
    out.deviceRandomLength = randomLength;
    at += randomLength;
    const size_t certificateLength = static_cast<size_t>(data[at]) << 8 | data[at + 1];
    at += 2;
    // Tested as two subtractions so neither side can wrap: first the certificate must fit, then
    // the fixed tail must fit in what follows it.
    if (length - at < certificateLength || length - at - certificateLength < kFixedTail)
        return COSAPI_RECEIVE_DATA_INVALID;
    out.modelCertificate = data + at;
    out.modelCertificateLength = certificateLength;
    at += certificateLength;
    // No further bounds checks are needed from here, since kFixedTail is exactly the sum of the
    // six fixed field lengths taken below.
    out.devicePublicKey = data + at;
    at += kPublicKeyLength;
    out.firmwarePublicKey = data + at;
    at += kPublicKeyLength;
    out.firmwareHash = data + at;
    at += kHashLength;
    out.modelSignature = data + at;
    at += kSignatureLength;
    out.deviceSignature = data + at;
    at += kSignatureLength;
    out.mac = data + at;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCSecureFPModule::connect_secure(void *handle, void *context,
                                                    const _COSAPI_SDCP_Handshake_Host *host,
                                                    _COSAPI_SDCP_Handshake_Device **device) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!host || !device || !host->hostRandom || !host->hostPublicKey) return COSAPI_ARGUMENTBAD;
    // The command data is the host random followed directly by the host public key, without length
    // prefixes; an empty blob adds nothing.
    std::vector<unsigned char> data;
    const _COSAPI_DATA_BLOB *parts[] = {host->hostRandom, host->hostPublicKey};
    for (const _COSAPI_DATA_BLOB *part : parts) {
        if (part->length && !part->data) return COSAPI_ARGUMENTBAD;
        if (part->length) data.insert(data.end(), part->data, part->data + part->length);
    }
    CmdSet_SModule reply;
    uint32_t rc = sdcpExchange(handle, context, SMODULE_INS_SDCP_CONNECT, data.data(), data.size(), &reply);
    if (rc != COSAPI_OK) return rc;
    // The length must lie within the reply's buffer, because descrambling and parsing below work
    // on m_inLen bytes in place.
    if (!reply.m_inData || reply.m_inLen == 0 || reply.m_inLen > reply.m_inData.capacity())
        return COSAPI_RECEIVE_DATA_INVALID;
    // The flag is read at the time of the call, so set_cert_protect must come before
    // connect_secure to affect this handshake.
    if (m_certProtect) {
        rc = cert_protect_decrypt(reply.m_inData.get(), reply.m_inLen);
        if (rc != COSAPI_OK) return rc;
    }
    HandshakeAnswer answer;
    rc = parseHandshakeAnswer(reply.m_inData.get(), reply.m_inLen, answer);
    if (rc != COSAPI_OK) return rc;
    // Both CA certificates go into the device record together with the answer's fields; nothing is
    // verified here.
    const std::vector<unsigned char> ca1 = cosapi::sdcp::firstCACertificate();
    const std::vector<unsigned char> ca2 = cosapi::sdcp::secondCACertificate();
    rc = COSAPI_SDCP_Handshake_Device_New(
        answer.deviceRandom, answer.deviceRandomLength, answer.modelCertificate, answer.modelCertificateLength,
        ca1.data(), ca1.size(), ca2.data(), ca2.size(), answer.devicePublicKey, kPublicKeyLength,
        answer.firmwarePublicKey, kPublicKeyLength, answer.firmwareHash, kHashLength, answer.modelSignature,
        kSignatureLength, answer.deviceSignature, kSignatureLength, answer.mac, kMacLength, device);
    if (rc != COSAPI_OK) return rc;
    // Set only after the device record exists; no code here clears it, so a later failed handshake
    // leaves an earlier connection standing.
    m_secureConnected = true;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCSecureFPModule::reconnect_secure(void *handle, void *context,
                                                      const _COSAPI_SDCP_Reconnect_Host *host,
                                                      _COSAPI_SDCP_Reconnect_Device **device) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!host || !device || !host->hostRandom) return COSAPI_ARGUMENTBAD;
    // A reconnect needs an earlier successful handshake on this object.
    if (!m_secureConnected) return COSAPI_DEV_STATE_INVALID;
    const _COSAPI_DATA_BLOB &random = *host->hostRandom;
    if (random.length && !random.data) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    uint32_t rc = sdcpExchange(handle, context, SMODULE_INS_SDCP_RECONNECT, random.data, random.length, &reply);
    if (rc != COSAPI_OK) return rc;
    // Only the first 32 reply bytes are taken as the MAC; anything after them is ignored.
    if (!reply.m_inData || reply.m_inLen < kMacLength) return COSAPI_RECEIVE_DATA_INVALID;
    return COSAPI_SDCP_Reconnect_Device_New(reply.m_inData.get(), kMacLength, device);
}

uint32_t FPAPI_WBFMOCSecureFPModule::enroll_begin(void *handle, void *context, _COSAPI_DATA_BLOB **nonce) {
    // A blob the caller left in *nonce is released on every road: a failure
    // leaves null, a success the new nonce.
    if (nonce && *nonce) COSAPI_DataBlob_Free(nonce);
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!nonce) return COSAPI_ARGUMENTBAD;
    if (!m_secureConnected) return COSAPI_DEV_STATE_INVALID;
    CmdSet_SModule reply;
    uint32_t rc = sdcpExchange(handle, context, SMODULE_INS_SDCP_ENROLL_BEGIN, nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    // The nonce is the first 32 reply bytes; a longer reply is cut to them.
    if (!reply.m_inData || reply.m_inLen < kNonceLength) return COSAPI_RECEIVE_DATA_INVALID;
    return newBlob(reply.m_inData.get(), kNonceLength, nonce);
}

uint32_t FPAPI_WBFMOCSecureFPModule::enroll_commit(void *handle, void *context, const _COSAPI_DATA_BLOB *id) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!id || (id->length && !id->data)) return COSAPI_ARGUMENTBAD;
    if (!m_secureConnected) return COSAPI_DEV_STATE_INVALID;
    // The identifier goes out as given, of any length, and a null reply means no reply data is
    // kept.
    return sdcpExchange(handle, context, SMODULE_INS_SDCP_ENROLL_COMMIT, id->data, id->length, nullptr);
}

uint32_t FPAPI_WBFMOCSecureFPModule::enroll_discard(void *, void *) { return COSAPI_OK; }

uint32_t FPAPI_WBFMOCSecureFPModule::identify_confirm(void *handle, void *context, const _COSAPI_DATA_BLOB *nonce,
                                                      _COSAPI_DATA_BLOB **id, _COSAPI_DATA_BLOB **mac) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!nonce || !id || !mac || (nonce->length && !nonce->data)) return COSAPI_ARGUMENTBAD;
    if (!m_secureConnected) return COSAPI_DEV_STATE_INVALID;
    CmdSet_SModule reply;
    uint32_t rc = sdcpExchange(handle, context, SMODULE_INS_SDCP_IDENTIFY_CONFIRM, nonce->data, nonce->length, &reply);
    if (rc != COSAPI_OK) return rc;
    // The reply is read as 32 identifier bytes followed by 32 MAC bytes; bytes after them are
    // ignored.
    if (!reply.m_inData || reply.m_inLen < kIdLength + kMacLength) return COSAPI_RECEIVE_DATA_INVALID;
    _COSAPI_DATA_BLOB *idBlob = nullptr;
    rc = newBlob(reply.m_inData.get(), kIdLength, &idBlob);
    if (rc != COSAPI_OK) return rc;
    _COSAPI_DATA_BLOB *macBlob = nullptr;
    rc = newBlob(reply.m_inData.get() + kIdLength, kMacLength, &macBlob);
    // The identifier blob is freed when the MAC blob fails, so *id and *mac are written together
    // or not at all.
    if (rc != COSAPI_OK) {
        COSAPI_DataBlob_Free(&idBlob);
        return rc;
    }
    *id = idBlob;
    *mac = macBlob;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCSecureFPModule::get_secure_fp_list(void *handle, void *context,
                                                        _COSAPI_SDCP_SecureFingerType type,
                                                        _COSAPI_FPRecord *records, size_t *count) {
    // A null count, like a type outside the three kinds, is answered with COSAPI_BASEAPI_INVALID.
    if (!m_baseAPI || !count) return COSAPI_BASEAPI_INVALID;
    if (type != COSAPI_SDCP_FINGER_FIRST && type != COSAPI_SDCP_FINGER_SECOND && type != COSAPI_SDCP_FINGER_BOTH)
        return COSAPI_BASEAPI_INVALID;
    // The kind of the first element on entry chooses the output form for the whole array.
    const bool wantData = records && records[0].dataType == FP_DATA_DATA;
    CmdSet_SModule reply;
    uint32_t rc = sdcpExchange(handle, context, SMODULE_INS_SDCP_GET_FP_LIST, nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    // Each reply byte stands for one slot, and its position k becomes the finger's index.
    const size_t slots = reply.inCapacity();
    std::vector<uint64_t> selected;
    for (size_t k = 0; k < slots; ++k) {
        if (slotSelected(reply.m_inData[k], type)) selected.push_back(k);
    }
    // *count is set to the number found before the capacity test, so null records answer COSAPI_OK
    // with just the size, and a short array answers COSAPI_BUFFER_TOO_SMALL with the needed count.
    const size_t capacity = *count;
    *count = selected.size();
    if (!records) return COSAPI_OK;
    if (capacity < selected.size()) return COSAPI_BUFFER_TOO_SMALL;
    if (!wantData) {
        for (size_t j = 0; j < selected.size(); ++j) {
            rc = COSAPI_InitFPRecord_Index(&records[j], selected[j]);
            if (rc != COSAPI_OK) return rc;
        }
        return COSAPI_OK;
    }
    // Data records come from the record table: readUUIDRecords fills one entry per index,
    // uuid2FPRecord turns each into the caller's record, and the loop stops at the shorter of the
    // two lists.
    if (selected.empty()) return COSAPI_OK;
    std::vector<uint64_t> indexes = selected;
    std::vector<_UUIDRecord> table;
    rc = readUUIDRecords(handle, context, indexes, table);
    if (rc != COSAPI_OK) return rc;
    for (size_t j = 0; j < table.size() && j < indexes.size(); ++j) {
        rc = uuid2FPRecord(indexes[j], table[j].identifier, table[j].idLength, &records[j]);
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCSecureFPModule::set_cert_protect(void *, void *, bool protect) {
    // Only stores the choice; it takes effect on the next connect_secure.
    m_certProtect = protect;
    return COSAPI_OK;
}

// Key chain: key0 is SHA-256 of the seed, and block n is XORed with key n+1, the SHA-256 of key n.
// The loop runs while offset < length - 32, so for length 96 the blocks at 0 and 32 change and
// bytes 64 to 95 stay as received; for length 100 the blocks at 0, 32 and 64 change and the last 4
// bytes stay. Answers of 32 bytes or fewer are not changed.
uint32_t FPAPI_WBFMOCSecureFPModule::cert_protect_decrypt(unsigned char *data, uint64_t length) {
    if (!data) return COSAPI_ARGUMENTBAD;
    unsigned char seed[cosapi::sdcp::kDescrambleSeedLength];
    cosapi::sdcp::descrambleSeed(seed);
    unsigned char key[kHashLength];
    uint64_t keyLength = sizeof key;
    uint32_t rc = CommUtil_sha256(seed, sizeof seed, key, &keyLength);
    // The seed and every key are wiped as soon as they are no longer needed, on the failure paths
    // as well.
    OPENSSL_cleanse(seed, sizeof seed);
    if (rc != 0 || keyLength != sizeof key) {
        OPENSSL_cleanse(key, sizeof key);
        return COSAPI_CRYPTO_FAIL;
    }
    for (uint64_t offset = 0; length > kScrambleBlock && offset < length - kScrambleBlock;
         offset += kScrambleBlock) {
        unsigned char next[kHashLength];
        keyLength = sizeof next;
        rc = CommUtil_sha256(key, sizeof key, next, &keyLength);
        if (rc != 0 || keyLength != sizeof next) {
            OPENSSL_cleanse(key, sizeof key);
            return COSAPI_CRYPTO_FAIL;
        }
        std::memcpy(key, next, sizeof key);
        OPENSSL_cleanse(next, sizeof next);
        for (size_t i = 0; i < kScrambleBlock; ++i) data[offset + i] ^= key[i];
    }
    OPENSSL_cleanse(key, sizeof key);
    return COSAPI_OK;
}
