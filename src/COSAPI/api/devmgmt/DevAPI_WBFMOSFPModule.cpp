/*
 * Implements the secure-sensor editions as image modules with time-out 0, so every call runs
 * directly on the caller's context through callers(). The Pure operations check the transport and
 * parser and then forward to the shared module helpers. initdevice chains them: it starts the
 * channel, then calls the virtual setCommCryptKey and signWithSM2, so these steps get the same
 * checks as a direct call. Finally it verifies the signature locally against the key held in the
 * device-management settings.
 */
#include "COSAPI/api/devmgmt/DevAPI_WBFMOSFPModule.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdarg>

#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/COSCommon.h"

namespace {

// A plain cast of the caller's context with no copy; a null context stays null.
_cosDeviceContext *callers(void *context) { return static_cast<_cosDeviceContext *>(context); }

// Secret bytes that are wiped when they go out of scope.
template <size_t N>
struct Wiped {
    unsigned char bytes[N] = {};
    // OPENSSL_cleanse runs in the destructor, so the session key is wiped on every return from
    // initdevice, failing ones included.
    ~Wiped() { OPENSSL_cleanse(bytes, N); }
};

}  // namespace

DevAPI_WBFMOSFPModulePure::DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFImageModulePure(transport, kSupportedDevInfo, 6, 6, false, 0), m_cosType(cosType) {}

// The kind and data arguments are ignored; the format command is sent with no data on the active
// channel.
uint32_t DevAPI_WBFMOSFPModulePure::formatDevice(void *handle, void *context, unsigned char, const unsigned char *,
                                                 size_t) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    CmdSet_SModule reply;
    return exchange(handle, callers(context), kActive, SMODULE_INS_FORMAT, nullptr, 0, reply);
}

uint32_t DevAPI_WBFMOSFPModulePure::signWithSM2(void *handle, void *context, const unsigned char *data, size_t length,
                                                unsigned char *signature, size_t *signatureLength) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return signOnModule(handle, callers(context), data, length, signature, signatureLength);
}

uint32_t DevAPI_WBFMOSFPModulePure::uninitdevice(void *handle, void *context) {
    return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_WBFMOSFPModulePure::setCommCryptKey(void *handle, void *context, const unsigned char *key,
                                                    size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return sendChannelKey(handle, callers(context), key, length);
}

uint32_t DevAPI_WBFMOSFPModulePure::importCommCryptKey(void *handle, void *context, const unsigned char *key,
                                                       size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return importKey(handle, callers(context), key, length);
}

// Only the transport and argument checks are made here; everything else is left to the base
// version.
uint32_t DevAPI_WBFMOSFPModulePure::rawCommand(void *handle, void *context, const unsigned char *command,
                                               size_t length, unsigned char *reply, size_t *replyLength) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!command || !replyLength) return COSAPI_ARGUMENTBAD;
    return DevAPI_WBFImageModulePure::rawCommand(handle, context, command, length, reply, replyLength);
}

DevAPI_WBFMOSFPModule::DevAPI_WBFMOSFPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOSFPModulePure(transport, cosType) {}

uint32_t DevAPI_WBFMOSFPModule::initdevice(void *handle, void *context, const unsigned char *name, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    uint32_t rc = startChannel(handle, callers(context), name, length, m_cosType, false);
    if (rc != COSAPI_OK) return rc;

    // A fresh session key from the library's CSPRNG (the process's rand() is
    // left alone), for a module that takes a channel key; the others prove
    // themselves on the plain channel.
    if (moduleTakesChannelKey()) {
        // The key is declared inside the branch, so it exists, and is wiped, only when a channel
        // key is sent.
        Wiped<kSessionKeyLength> sessionKey;
        // RAND_bytes returns 1 only on success; 0 or -1 ends the start-up before any key is sent.
        if (RAND_bytes(sessionKey.bytes, static_cast<int>(kSessionKeyLength)) != 1) return COSAPI_CRYPTO_FAIL;
        // The raw context is passed because setCommCryptKey does its own cast and checks.
        rc = setCommCryptKey(handle, context, sessionKey.bytes, kSessionKeyLength);
        if (rc != COSAPI_OK) return rc;
    }

    // A new challenge at each start-up means a signature kept from an earlier start-up will not
    // verify.
    unsigned char challenge[kChallengeLength];
    if (RAND_bytes(challenge, static_cast<int>(kChallengeLength)) != 1) return COSAPI_CRYPTO_FAIL;
    unsigned char signature[kSignatureLength];
    // Going in, this is the buffer's 64 bytes; coming out, it is the length signWithSM2 wrote,
    // which is what the verification reads.
    size_t signatureLength = sizeof(signature);
    rc = signWithSM2(handle, context, challenge, sizeof(challenge), signature, &signatureLength);
    if (rc != COSAPI_OK) return rc;

    unsigned char publicKey[cosapi::devmgmt::kModuleAuthPublicKeyLength];
    // The key is read from the settings under their lock at each start-up, so
    // setModuleAuthPublicKey takes effect at the next initdevice.
    cosapi::devmgmt::moduleAuthPublicKey(publicKey);
    rc = CommUtil_sm2_verify_signature_core(publicKey, sizeof(publicKey), challenge, sizeof(challenge), signature,
                                            signatureLength);
    // Any non-zero verification result is converted to a COSAPI code rather than returned as it
    // is.
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    return COSAPI_OK;
}
