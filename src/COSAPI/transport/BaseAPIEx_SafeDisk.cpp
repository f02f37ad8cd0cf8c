/*
 * Gives the SafeDisk and Vesk transports one shared exchange machine. Each public method builds a
 * short-lived SecureDiskMachine over the transport's framing object and a Vesk flag, then forwards
 * its arguments to it. A framed command is written behind the transport's write block and read
 * back behind its read block. sendInput repeats the read while the disk answers busy, bounded by
 * the settings' busy limit. The machine's own buffers are SecureBytes local to one call, and each
 * constructor loads its transport's channel key from the settings.
 */
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"

#include <openssl/crypto.h>

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/TransportSettings.h"

using cosapi::transport::SecureDiskKey;
using disktransport::exchange;

namespace {

// The read length for SafeDisk framed exchanges, and for Vesk reads when no length is given.
constexpr size_t kBlockRead = 512;

// Loads a default channel key from the settings into the transport's record.
void loadKey(CmdCryptParam &crypt, SecureDiskKey which) {
    // The key passes only through this stack array, which is cleansed once the crypt record holds
    // the key.
    unsigned char key[cosapi::transport::kSecureDiskKeyLength];
    cosapi::transport::secureDiskKey(which, key);
    crypt.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, key, sizeof(key), nullptr, 0);
    OPENSSL_cleanse(key, sizeof(key));
}

// The exchange machine the three transports share; vesk selects the Vesk read length.
class SecureDiskMachine {
public:
    // The static_cast holds only if the transport installed a CmdProtocal_SecureDisk framing; the
    // machine does not own that object.
    SecureDiskMachine(CmdProtocal *framing, bool vesk)
        : m_framing(static_cast<CmdProtocal_SecureDisk *>(framing)), m_vesk(vesk) {}

    uint32_t sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, ProtocalParam_SafeDisk *param,
                        const CmdSet *request) const {
        if (m_framing == nullptr || param == nullptr || request == nullptr) return COSAPI_ARGUMENTBAD;
        // Sets the write flag on the record it was given, so a direct caller's record is changed;
        // sendCommand passes a copy instead.
        param->isWrite = 1;
        commutil::SecureBytes buffer(COSAPI_TRANSPORT_BUFFER_SIZE);
        size_t length = buffer.size();
        const uint32_t rc = m_framing->wrapCmd(crypt, *param, request, buffer.data(), &length);
        if (rc != COSAPI_OK) return rc;
        // The write-mode exchange still gets a reply area, but its content is dropped and no
        // received count is asked for.
        commutil::SecureBytes unused(COSAPI_TRANSPORT_BUFFER_SIZE);
        return exchange(deviceIo, static_cast<const _cosDeviceContext *>(cosctx), DEVIO_MODE_WRITE,
                        buffer.data(), length, unused.data(), unused.size(), nullptr);
    }

    uint32_t sendInputCore(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, ProtocalParam_SafeDisk *param,
                           CmdSet *response, unsigned char *buffer, size_t *length) const {
        if (m_framing == nullptr || param == nullptr || length == nullptr) return COSAPI_ARGUMENTBAD;
        param->isWrite = 0;
        // Vesk with hasReadLength 0 asks for 512 bytes; SafeDisk, and Vesk with the flag set, ask
        // for readLength, for example 2048.
        const uint64_t asked = (m_vesk && param->hasReadLength == 0) ? kBlockRead : param->readLength;
        // The refusal comes before anything is framed or sent.
        if (asked > COSAPI_TRANSPORT_BUFFER_SIZE) return COSAPI_ARGUMENTBAD;
        commutil::SecureBytes command(COSAPI_TRANSPORT_BUFFER_SIZE);
        size_t commandLen = command.size();
        uint32_t rc = m_framing->wrapCmd(crypt, *param, response, command.data(), &commandLen);
        if (rc != COSAPI_OK) return rc;
        commutil::SecureBytes reply(COSAPI_TRANSPORT_BUFFER_SIZE);
        size_t got = 0;
        // The device may return fewer bytes than asked; got carries the actual count on to
        // copyOut.
        rc = exchange(deviceIo, static_cast<const _cosDeviceContext *>(cosctx), DEVIO_MODE_READ, command.data(),
                      commandLen, reply.data(), static_cast<size_t>(asked), &got);
        if (rc != COSAPI_OK) return rc;
        // Copies into the caller's buffer, with *length giving its capacity on entry.
        return disktransport::copyOut(reply.data(), got, buffer, length);
    }

    uint32_t sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                       ProtocalParam_SafeDisk *param, CmdSet *response) const {
        if (m_framing == nullptr) return COSAPI_ARGUMENTBAD;
        commutil::SecureBytes reply(COSAPI_TRANSPORT_BUFFER_SIZE);
        // Each attempt frames a fresh read, sends it, and unframes the answer into response.
        auto readAndUnwrap = [&]() -> uint32_t {
            size_t got = reply.size();
            const uint32_t rc = sendInputCore(deviceIo, cosctx, crypt, param, response, reply.data(), &got);
            if (rc != COSAPI_OK) return rc;
            return m_framing->unwrapCmd(crypt, *param, reply.data(), got, response);
        };
        // A control record with wait flag 0 gets a single read, and a busy answer is returned as
        // it is; a null control record waits as a set flag would.
        if (control != nullptr && control->m_waitWhileIdle == 0) return readAndUnwrap();

        // The busy limit spans all attempts and is counted from here.
        cosapi::transport::PollTimer timer(cosapi::transport::secureDiskBusyLimitMs());
        // Example: busy, busy, then a reply gives three reads, with a pause before the second and
        // the third; no pause comes before the first read.
        for (bool first = true;; first = false) {
            if (!first) timer.pause();
            // Expiry is checked only before a read starts; any code other than busy, success or
            // failure alike, ends the loop.
            if (timer.expired()) return COSAPI_DEV_TIMEOUT;
            const uint32_t rc = readAndUnwrap();
            if (rc != COSAPI_DEV_RETURN_IDLE) return rc;
        }
    }

    uint32_t sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                         const ProtocalParam_SafeDisk *param, const CmdSet *request, CmdSet *response,
                         const unsigned char *writeBlock, const unsigned char *readBlock) const {
        if (param == nullptr) return COSAPI_ARGUMENTBAD;
        // Works on a copy, so the static blocks, the 16-byte length and the forced read length
        // never reach the caller's record.
        ProtocalParam_SafeDisk local = *param;
        local.cdb = writeBlock;
        local.cdbLength = 16;
        const uint32_t rc = sendOutput(deviceIo, cosctx, crypt, &local, request);
        if (rc != COSAPI_OK) return rc;
        local.cdb = readBlock;
        // SafeDisk always reads 512 bytes here; Vesk keeps the caller's readLength and
        // hasReadLength rule.
        if (!m_vesk) local.readLength = kBlockRead;
        return sendInput(deviceIo, cosctx, crypt, control, &local, response);
    }

private:
    // Borrowed from the transport's m_protocal for the length of one call.
    CmdProtocal_SecureDisk *m_framing;
    bool m_vesk;
};

}  // namespace

// ---- SafeDisk ----

const unsigned char BaseAPIEx_SafeDisk::m_thirdPartyWrite[16] = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
// The Vesk write and read blocks below carry the same bytes as these.
const unsigned char BaseAPIEx_SafeDisk::m_thirdPartyRead[16] = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

// Installs the framing first, then loads the SafeDisk channel key into m_cryptParam.
BaseAPIEx_SafeDisk::BaseAPIEx_SafeDisk() {
    m_protocal.reset(new CmdProtocal_SafeDisk);
    loadKey(m_cryptParam, SecureDiskKey::SafeDisk);
}

BaseAPIEx_SafeDisk::~BaseAPIEx_SafeDisk() = default;

uint32_t BaseAPIEx_SafeDisk::sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                        const CmdControlParam *, ProtocalParam_SafeDisk *param,
                                        const CmdSet *request) {
    // The machine holds no state beyond the framing pointer and the Vesk flag, so building a fresh
    // one per call loses nothing.
    return SecureDiskMachine(m_protocal.get(), false).sendOutput(deviceIo, cosctx, crypt, param, request);
}

uint32_t BaseAPIEx_SafeDisk::sendInputCore(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                           const CmdControlParam *, ProtocalParam_SafeDisk *param, CmdSet *response,
                                           unsigned char *buffer, size_t *length) {
    return SecureDiskMachine(m_protocal.get(), false)
        .sendInputCore(deviceIo, cosctx, crypt, param, response, buffer, length);
}

uint32_t BaseAPIEx_SafeDisk::sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                       const CmdControlParam *control, ProtocalParam_SafeDisk *param,
                                       CmdSet *response) {
    return SecureDiskMachine(m_protocal.get(), false).sendInput(deviceIo, cosctx, crypt, control, param, response);
}

uint32_t BaseAPIEx_SafeDisk::sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                         const CmdControlParam *control, ProtocalParam_SafeDisk *param,
                                         const CmdSet *request, CmdSet *response) {
    // The transport's own static blocks carry the framed command out and fetch the answer.
    return SecureDiskMachine(m_protocal.get(), false)
        .sendCommand(deviceIo, cosctx, crypt, control, param, request, response, m_thirdPartyWrite,
                     m_thirdPartyRead);
}

// ---- Vesk ----

const unsigned char BaseAPIEx_Vesk::m_thirdPartyWrite[16] = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const unsigned char BaseAPIEx_Vesk::m_thirdPartyRead[16] = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

// Vesk framing with the Vesk key; VeskBV's constructor runs after this one and reloads
// m_cryptParam with the SafeDisk key.
BaseAPIEx_Vesk::BaseAPIEx_Vesk() {
    m_protocal.reset(new CmdProtocal_Vesk);
    loadKey(m_cryptParam, SecureDiskKey::Vesk);
}

BaseAPIEx_Vesk::~BaseAPIEx_Vesk() = default;

uint32_t BaseAPIEx_Vesk::sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                    const CmdControlParam *, ProtocalParam_Vesk *param, const CmdSet *request) {
    // From here the Vesk methods differ from SafeDisk's only in the flag they pass, which chooses
    // the read length in sendInputCore and sendCommand.
    return SecureDiskMachine(m_protocal.get(), true).sendOutput(deviceIo, cosctx, crypt, param, request);
}

uint32_t BaseAPIEx_Vesk::sendInputCore(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                       const CmdControlParam *, ProtocalParam_Vesk *param, CmdSet *response,
                                       unsigned char *buffer, size_t *length) {
    return SecureDiskMachine(m_protocal.get(), true)
        .sendInputCore(deviceIo, cosctx, crypt, param, response, buffer, length);
}

uint32_t BaseAPIEx_Vesk::sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                   const CmdControlParam *control, ProtocalParam_Vesk *param, CmdSet *response) {
    return SecureDiskMachine(m_protocal.get(), true).sendInput(deviceIo, cosctx, crypt, control, param, response);
}

uint32_t BaseAPIEx_Vesk::sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                     const CmdControlParam *control, ProtocalParam_Vesk *param,
                                     const CmdSet *request, CmdSet *response) {
    return SecureDiskMachine(m_protocal.get(), true)
        .sendCommand(deviceIo, cosctx, crypt, control, param, request, response, m_thirdPartyWrite,
                     m_thirdPartyRead);
}

// ---- VeskBV ----

BaseAPIEx_VeskBV::BaseAPIEx_VeskBV() { loadKey(m_cryptParam, SecureDiskKey::SafeDisk); }
