/*
 * Manages the QMTR disk's built-in fingerprint module and its serial number over the vendor-disk
 * link with the channel key on. initdevice runs the handshake, connects the third-party channel
 * and pauses. toLoader sends the module a guard block to restart it in its loader. writeSN writes
 * the serial sector. updateCOS streams a packet image to the module under the channel key. Each
 * variadic entry unpacks its slots, checks the mode where one is given and forwards to a typed
 * method.
 */
#include "COSAPI/api/devmgmt/DevAPI_FPDiskQMTR.h"

#include <openssl/crypto.h>

#include <cstdarg>

#include "COSAPI/api/devmgmt/DiskDevSettings.h"
#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/CmdSet.h"

namespace {

constexpr uint32_t kConnectPauseMs = 512;
constexpr uint32_t kModuleRestartMs = 256;
constexpr int kModuleMode = 1;

// Module image packets: header, body length (16-bit, big-endian) at 6-7, body.
constexpr size_t kPacketHead = 8;
constexpr size_t kPacketLengthAt = 6;
// The answer bytes of a packet: the echoed command and the status.
constexpr size_t kAnswerCommandAt = 3;
constexpr size_t kAnswerStatusAt = 5;

size_t packetLength(const unsigned char *packet) {
    // For example, bytes 6-7 of 00 10 give a packet of 8 + 16 = 24 bytes.
    return kPacketHead + ((static_cast<size_t>(packet[kPacketLengthAt]) << 8) | packet[kPacketLengthAt + 1]);
}

// True when the packets of the image end exactly at its end.
bool packetsFill(const unsigned char *image, size_t length) {
    size_t at = 0;
    while (at < length) {
        // This keeps the length bytes from being read past the end. A 30-byte image whose first
        // packet is 24 bytes leaves 6 bytes, which is less than 8, so the image fails.
        if (length - at < kPacketHead) return false;
        const size_t packet = packetLength(image + at);
        if (packet > length - at) return false;
        at += packet;
    }
    return true;
}

}  // namespace

DevAPI_FPDiskQMTR::DevAPI_FPDiskQMTR(BaseAPIEx_VeskBV *transport)
    : DevAPI_HostAuthDisk(cosapi::disk::VendorDiskLink(transport), true, kSupportedDevInfo) {}

DevAPI_FPDiskQMTR::~DevAPI_FPDiskQMTR() = default;

// The name and its length are ignored, and the communication lock is not taken.
uint32_t DevAPI_FPDiskQMTR::initdevice(void *handle, void *context, const unsigned char *, size_t) {
    uint32_t rc = handshake();
    if (rc != COSAPI_OK) return rc;
    rc = connectThirdParty(handle, context);
    if (rc == COSAPI_OK) cosapi::disk::diskPause(kConnectPauseMs);
    return rc;
}

// ---- the module's loader ----

uint32_t DevAPI_FPDiskQMTR::toLoader(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    (void)va_arg(args, uintptr_t);
    (void)va_arg(args, uintptr_t);
    // The two leading slots are read only to reach mode.
    const int mode = va_arg(args, int);
    va_end(args);
    if (mode != kModuleMode) return COSAPI_ARGUMENTBAD;
    return fpModuleToLoader(handle, context);
}

uint32_t DevAPI_FPDiskQMTR::fpModuleToLoader(void *handle, void *context) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    unsigned char guard[cosapi::diskdev::kModuleLoaderGuardLength];
    cosapi::diskdev::moduleLoaderGuard(guard);
    rc = m_link.quorin(handle, context, key(), cosapi::disk::QUORIN_CMD_MODULE_TO_LOADER, guard, sizeof(guard),
                       nullptr);
    // The guard is wiped from the stack on both the success and the failure path.
    OPENSSL_cleanse(guard, sizeof(guard));
    if (rc != COSAPI_OK) return rc;
    // The pause follows only a successful command.
    cosapi::disk::diskPause(kModuleRestartMs);
    return COSAPI_OK;
}

// ---- serial number ----

uint32_t DevAPI_FPDiskQMTR::writeSN(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    const cosapi::diskdev::DataArgs a = cosapi::diskdev::dataArgs(args);
    va_end(args);
    return writeSN(handle, context, a.data, a.length);
}

uint32_t DevAPI_FPDiskQMTR::writeSN(void *handle, void *context, const unsigned char *serial, size_t length) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // A length of 0 with a non-null serial is accepted.
    if (!serial || length > kSerialMax) return COSAPI_ARGUMENTBAD;
    return writeSerialSector(handle, context, serial, length);
}

// ---- module firmware ----

uint32_t DevAPI_FPDiskQMTR::updateCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    const cosapi::devmgmt::ImageArgs a = cosapi::devmgmt::imageArgs(args);
    const int mode = va_arg(args, int);
    va_end(args);
    if (mode != kModuleMode) return COSAPI_ARGUMENTBAD;
    return updateFPModuleCOS(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_FPDiskQMTR::updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                                              COSAPI_ProgressFunc progress, void *user) {
    // A missing transport, an empty image and a null image all give COSAPI_BASEAPI_INVALID.
    if (!m_link.present() || length == 0 || !image) return COSAPI_BASEAPI_INVALID;
    // The whole image is validated before the first packet is sent.
    if (!packetsFill(image, length)) return COSAPI_ARGUMENTBAD;
    CmdControlParam wait;
    wait.m_waitWhileIdle = 1;
    for (size_t at = 0; at < length;) {
        // The first report is 0. Each later report is the share of bytes already sent.
        cosapi::devmgmt::reportProgress(progress, user, cosapi::devmgmt::progressPercent(at, length));
        const size_t packet = packetLength(image + at);
        CmdSet_BinStream request;
        uint32_t rc = request.compose(image + at, packet);
        if (rc != COSAPI_OK) return rc;
        CmdSet_BinStream response;
        rc = m_link.exchange(handle, context, key(), &wait, request, response);
        if (rc != COSAPI_OK) return rc;
        const unsigned char *answer = response.m_inData.get();
        // Index 5 must exist, so the answer needs at least 6 bytes.
        if (!answer || response.m_inLen <= kAnswerStatusAt) return COSAPI_RECEIVE_DATA_INVALID;
        // The echoed command and the status are mapped to a result; anything other than COSAPI_OK
        // stops the stream.
        rc = RecvParser_Quorin::receiveData2COSRet(answer[kAnswerCommandAt], answer[kAnswerStatusAt]);
        if (rc != COSAPI_OK) return rc;
        at += packet;
    }
    // 100 is reported only after every packet succeeds; on a failure, progress stays at the last
    // share.
    cosapi::devmgmt::reportProgress(progress, user, 100);
    return COSAPI_OK;
}
