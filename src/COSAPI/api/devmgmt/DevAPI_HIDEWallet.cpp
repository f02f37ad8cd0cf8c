/*
 * Sets up and tears down the e-wallet's encrypted channel. setCommCryptKey routes to agreeKey or
 * dropKey. agreeKey reads the device modulus and its signature, verifies the signature, seals the
 * key under the modulus and installs it in the transport's channel record, which rawCrypt then
 * exposes for raw commands. Every step travels through plainCommand, so the key commands
 * themselves are never enciphered. The record is made active only after the device accepts the
 * key.
 */
#include "COSAPI/api/devmgmt/DevAPI_HIDEWallet.h"

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/alg_rsa.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/CmdSet_APDU.h"

namespace {

constexpr unsigned char kCla = 0x80;
constexpr unsigned char kInsModulus = 0x4A;
constexpr unsigned char kInsSignature = 0x4E;
constexpr unsigned char kInsTakeKey = 0x7A;
constexpr unsigned char kInsDropKey = 0x7B;

// The answer's first byte is the channel byte plus this.
constexpr unsigned char kChannelOffset = 0x40;
constexpr unsigned char kBlockFill = 0xBB;
constexpr size_t kIvLength = 16;

// One e-wallet command, always plain; the answer's status word mapped.
uint32_t plainCommand(BaseAPIEx_HIDEWallet &transport, void *handle, void *context, const CmdSet_UKey &request,
                      CmdSet_UKey &reply) {
    // A null crypt parameter is what keeps these exchanges plain even while a channel key is
    // active.
    return cosapi::devmgmt::apduExchange<ProtocalParam_HIDEWallet>(transport, handle, context, nullptr, request,
                                                                   reply);
}

// A command without data whose answer data is read (at most the e-wallet's
// 512 bytes; a longer answer is refused).
uint32_t readCommand(BaseAPIEx_HIDEWallet &transport, void *handle, void *context, unsigned char ins,
                     CmdSet_UKey &reply) {
    CmdSet_UKey request;
    uint32_t rc = request.compose(kCla, ins, 0x00, 0x00, 0);
    if (rc != COSAPI_OK) return rc;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = plainCommand(transport, handle, context, request, reply);
    if (rc != COSAPI_OK) return rc;
    // The length check comes after the exchange, so an oversized answer still costs one round trip
    // but its data is never used.
    return reply.m_inLen > DevAPI_HIDEWallet::kMaxReplyLength ? COSAPI_RECEIVE_DATA_INVALID : COSAPI_OK;
}

}  // namespace

DevAPI_HIDEWallet::DevAPI_HIDEWallet(BaseAPIEx_HIDEWallet *transport)
    : DevAPI_PassThrough(transport), m_recvParser(new RecvParser_SKF) {}

DevAPI_HIDEWallet::~DevAPI_HIDEWallet() = default;

const CmdCryptParam *DevAPI_HIDEWallet::rawCrypt() const { return m_baseAPI ? m_baseAPI->activeCryptParam() : nullptr; }

uint32_t DevAPI_HIDEWallet::setCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // An empty key sends 80 7B even when no key is active.
    if (!key || length == 0) return dropKey(handle, context);
    return agreeKey(handle, context, key, length);
}

uint32_t DevAPI_HIDEWallet::uninitdevice(void *handle, void *context) {
    uint32_t rc = COSAPI_OK;
    if (m_baseAPI && m_baseAPI->activeCryptParam()) {
        // A missing parser is reported but does not stop the handle from being closed.
        rc = m_recvParser ? dropKey(handle, context) : COSAPI_RECVPARSER_INVALID;
    }
    // The handle is closed whatever the device said: the caller frees the
    // connection's context either way.
    const uint32_t closed = DevAPI::uninitdevice(handle, context);
    if (m_baseAPI) {
        m_baseAPI->setActiveCryptParam(nullptr);
        m_baseAPI->cryptParam().clearSymmKey();
    }
    // A drop failure wins over a close failure: if the drop fails with X and the close succeeds, X
    // is returned; only when the drop succeeded or was not needed does the close result come back.
    return rc != COSAPI_OK ? rc : closed;
}

uint32_t DevAPI_HIDEWallet::dropKey(void *handle, void *context) {
    CmdSet_UKey request;
    uint32_t rc = request.compose(kCla, kInsDropKey, 0x00, 0x00, 0);
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKey reply;
    rc = plainCommand(*m_baseAPI, handle, context, request, reply);
    if (rc != COSAPI_OK) return rc;
    // Reached only after the device answered OK, so a failed 80 7B leaves the key active on the
    // host.
    m_baseAPI->setActiveCryptParam(nullptr);
    m_baseAPI->cryptParam().clearSymmKey();
    return COSAPI_OK;
}

uint32_t DevAPI_HIDEWallet::agreeKey(void *handle, void *context, const unsigned char *key, size_t length) {
    if (length > kMaxKeyLength) return COSAPI_ARGUMENTBAD;

    CmdSet_UKey modulusReply;
    uint32_t rc = readCommand(*m_baseAPI, handle, context, kInsModulus, modulusReply);
    if (rc != COSAPI_OK) return rc;
    // modulus points into modulusReply, which must stay alive while the modulus is used below.
    const unsigned char *modulus = modulusReply.m_inData.get();
    const size_t modulusLength = modulusReply.m_inLen;
    // The block needs its leading zero and length byte besides the key.
    if (modulusLength < length + 2) return COSAPI_ARGUMENTBAD;
    // The block travels in one short APDU, whose Lc byte counts at most 255
    // bytes; a longer modulus is refused here rather than sent with a length
    // that disagrees with its data.
    if (modulusLength > kMaxKeyBlockLength) return COSAPI_ARGUMENTBAD;

    CmdSet_UKey signatureReply;
    rc = readCommand(*m_baseAPI, handle, context, kInsSignature, signatureReply);
    if (rc != COSAPI_OK) return rc;

    unsigned char signer[cosapi::devmgmt::kEWalletSigningModulusMax];
    const size_t signerLength = cosapi::devmgmt::eWalletSigningModulus(signer);
    rc = CommUtil_rsa_public_verify(signer, signerLength, modulus, modulusLength, signatureReply.m_inData.get(),
                                    signatureReply.m_inLen);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);

    CmdCryptParam &record = m_baseAPI->cryptParam();
    const unsigned char zeroIv[kIvLength] = {};
    // The zero IV is set before anything else is sent; the later call at the end passes the key
    // and no IV.
    rc = record.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, nullptr, 0, zeroIv, sizeof(zeroIv));
    if (rc != COSAPI_OK) return rc;

    // 00 | length | key | fill, as long as the modulus, under raw RSA.
    CmdSecretBuffer block;
    if (!block.allocate(kMaxReplyLength)) return COSAPI_HOST_MEMORY;
    unsigned char *b = block.get();
    b[0] = 0x00;
    b[1] = static_cast<unsigned char>(length);
    std::memcpy(b + 2, key, length);
    // The fill runs from byte 2 + length to the end of the modulus: a 128-byte modulus and a
    // 32-byte key give 94 bytes of 0xBB.
    std::memset(b + 2 + length, kBlockFill, modulusLength - 2 - length);
    unsigned char sealed[kMaxReplyLength];
    uint64_t sealedLength = sizeof(sealed);
    rc = CommUtil_rsa_public_encrypt(modulus, modulusLength, b, modulusLength, sealed, &sealedLength);
    // The plain block is released right after sealing, whether or not encryption succeeded.
    block.release();
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);

    CmdSet_UKey request;
    rc = request.compose(kCla, kInsTakeKey, 0x00, 0x00, sealed, static_cast<size_t>(sealedLength));
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKey reply;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = plainCommand(*m_baseAPI, handle, context, request, reply);
    if (rc != COSAPI_OK) return rc;
    // The channel byte is taken from the first answer byte, so an empty answer is refused before
    // it is read.
    if (reply.m_inLen == 0) return COSAPI_RECEIVE_DATA_INVALID;

    rc = record.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, key, length, nullptr, 0);
    if (rc != COSAPI_OK) return rc;
    // Unsigned-char arithmetic: an answer byte 0x41 gives channel 0x01.
    record.m_channel = static_cast<unsigned char>(reply.m_inData[0] - kChannelOffset);
    m_baseAPI->setActiveCryptParam(&record);
    return COSAPI_OK;
}
