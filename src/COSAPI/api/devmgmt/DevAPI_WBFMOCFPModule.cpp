/*
 * Implements both module classes. Each public operation checks the transport and the parser, then
 * builds a timed context copy with contextFor. It then calls one of the protected helpers, which
 * send packets through exchange to the seam's moduleCommand. The transport holds the state that
 * all of these share: the feature decoder, the crypt record with its IV, and the active crypt
 * pointer. startChannel (initdevice) fills that state, so sendChannelKey can only key the channel
 * after it has run.
 */
#include "COSAPI/api/devmgmt/DevAPI_WBFMOCFPModule.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "COSAPI/api/devmgmt/DevContext.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/COSCommon.h"

using cosapi::devmgmt::contextFor;

namespace {

// Capacity the image modules report whatever 0xA1 says.
constexpr uint32_t kFixedCapacity = 1000;
// The system-information reply is copied into this struct whole, so a shorter reply answers
// COSAPI_RECEIVE_DATA_INVALID rather than reading past the reply.
constexpr size_t kSysParamMinLength = sizeof(_AutoModuleSysParam);
constexpr size_t kSensorIdMinLength = 64;
// One byte of szVersion stays free for the terminating zero written after the version text.
constexpr size_t kVersionMaxLength = sizeof(_COSAPI_DevInfo::szVersion) - 1;
// A chip id reply may fill at most the whole pbChipID field; bytes it does not fill stay 0xFF.
constexpr size_t kChipIdLength = sizeof(_COSAPI_DevInfo::pbChipID);
// setFeatures gets serial-number bytes 16 to 31 (offset 16, length 16) together with the firmware
// id.
constexpr size_t kSerialTailOffset = 16;
constexpr size_t kSerialTailLength = 16;
// The channel enciphers with SM4-CBC: the IV is one block.
constexpr size_t kChannelIvLength = 16;

// Any one of these flags costs exactly one system-information read, which serves all four fields.
constexpr unsigned int kSysParamFlags =
    COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_FIRMWAREID | COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_FIRSTINDEX;
// Either enrolment flag fills both counts.
constexpr unsigned int kEnrollCountFlags = COSAPI_DEVINFO_ENROLLCOUNT | COSAPI_DEVINFO_ENROLLCOUNTEX;

// Data and length must be both given or both absent.
bool pairedData(const unsigned char *data, size_t length) { return (data == nullptr) == (length == 0); }

}  // namespace

// ---- DevAPI_WBFMOCFPModulePure ------------------------------------------------------

DevAPI_WBFMOCFPModulePure::DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey *transport)
    : DevAPI_WBFMOCFPModulePure(transport, 1) {}

// Delegates with the USB time-outs. The repeating set is empty, so no command takes the
// transport's repeating form.
DevAPI_WBFMOCFPModulePure::DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey *transport, uint8_t toLoaderReply)
    : DevAPI_WBFMOCFPModulePure(transport, toLoaderReply, kUsbTimeouts) {}

// Allocates the feature decoder here, so startChannel can use m_feature directly. m_infoRules
// keeps its defaults (all false, counts 0), m_sessionPauseMs is 0 and m_channelKeyByFeature is
// true.
DevAPI_WBFMOCFPModulePure::DevAPI_WBFMOCFPModulePure(ModuleExchange *link, uint8_t toLoaderReply,
                                                     const DevTimeouts &timeouts, const CommandBytes &repeating)
    : m_baseAPI(link),
      m_timeouts(timeouts),
      m_repeating(repeating),
      m_recvParser(new RecvParser_SModule),
      m_recvParser2(new RecvParser_SModule),
      m_feature(new COSFeature_FPModule),
      m_toLoaderReply(toLoaderReply) {}

DevAPI_WBFMOCFPModulePure::~DevAPI_WBFMOCFPModulePure() = default;

uint32_t DevAPI_WBFMOCFPModulePure::exchange(void *handle, _cosDeviceContext *context, const ModuleCall &call,
                                             unsigned char command, const unsigned char *data, size_t length,
                                             CmdSet_SModule &reply) {
    // Works on a copy so the shared kActive/kPlain constants stay unchanged.
    ModuleCall form = call;
    // The command byte indexes m_repeating, so each family decides per command whether the
    // transport uses its repeating form.
    form.transportRepeats = m_repeating.test(command);
    return m_baseAPI->moduleCommand(handle, context, form, command, data, length, &reply);
}

// Answers the class constant; a null out-pointer answers COSAPI_ARGUMENTBAD.
uint32_t DevAPI_WBFMOCFPModulePure::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_WBFMOCFPModulePure::getDeviceInfo(void *handle, void *context, unsigned int flags,
                                                 _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!info) return COSAPI_ARGUMENTBAD;

    unsigned int supported = 0;
    // Goes through the virtual call, so a derived family's own supported set decides which flags
    // pass.
    uint32_t rc = getSupportedDevInfo(&supported);
    if (rc != COSAPI_OK) return rc;
    // Any requested bit outside that set answers COSAPI_NOT_SUPPORTED before anything is sent.
    // Flags 0 pass, and readDeviceInfo then sends nothing and answers COSAPI_OK.
    if (flags & ~supported) return COSAPI_NOT_SUPPORTED;

    _cosDeviceContext copy;
    _cosDeviceContext *ctx = contextFor(context, m_timeouts.info, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    return readDeviceInfo(handle, ctx, flags, info, m_infoRules);
}

// Groups run in a fixed order: system information, enrolment counts, product id, version, chip id.
// The first failure returns at once, and fields that earlier groups wrote stay written.
uint32_t DevAPI_WBFMOCFPModulePure::readDeviceInfo(void *handle, _cosDeviceContext *context, unsigned int flags,
                                                  _COSAPI_DevInfo *info, const DevInfoRules &rules) {
    uint32_t rc = COSAPI_OK;
    CmdSet_SModule reply;

    if (flags & kSysParamFlags) {
        rc = exchange(handle, context, kActive, SMODULE_INS_READ_SYSTEM_INFO, nullptr, 0, reply);
        if (rc != COSAPI_OK) return rc;
        if (reply.m_inLen < kSysParamMinLength) return COSAPI_RECEIVE_DATA_INVALID;
        _AutoModuleSysParam sys;
        // Copies the bytes into a local struct, so the reply buffer's alignment does not matter.
        std::memcpy(&sys, reply.m_inData.get(), sizeof(sys));
        if (flags & COSAPI_DEVINFO_CAPACITY) info->ulCapacity = rules.fixedCapacity ? kFixedCapacity : sys.capacity;
        if (flags & COSAPI_DEVINFO_FIRSTINDEX) info->ulFirstIndex = rules.fixedCapacity ? 0 : sys.firstIndex;
        if (flags & COSAPI_DEVINFO_FIRMWAREID) {
            std::memcpy(info->pbFirmwareID, sys.firmwareId, sizeof(info->pbFirmwareID));
            // The first firmware-id byte is reported one above the module's value and wraps within
            // a byte: 0x02 becomes 0x03, and 0xFF becomes 0x00.
            info->pbFirmwareID[0] = static_cast<unsigned char>(sys.firmwareId[0] + 1);
        }
        if (flags & COSAPI_DEVINFO_SERIALNUMBER)
            std::memcpy(info->pbSerialNumber, sys.serialNumber, sizeof(info->pbSerialNumber));
    }

    // With fixedCounts the configured values are used and nothing is sent. Otherwise the module is
    // asked, and its first reply byte sets both counts, so they range from 0 to 255.
    if ((flags & kEnrollCountFlags) && rules.fixedCounts) {
        info->ulEnrollCount = rules.enrollCount;
        info->ulEnrollCountEx = rules.enrollCountEx;
    } else if (flags & kEnrollCountFlags) {
        rc = exchange(handle, context, kActive, SMODULE_INS_GET_ENROLL_COUNT, nullptr, 0, reply);
        if (rc != COSAPI_OK) return rc;
        if (reply.m_inLen == 0) return COSAPI_RECEIVE_DATA_INVALID;
        info->ulEnrollCount = reply.m_inData[0];
        info->ulEnrollCountEx = reply.m_inData[0];
    }

    if (flags & COSAPI_DEVINFO_PRODUCTID) {
        // The reply must hold at least 64 bytes, but only the first two form the id, high byte
        // first: 0x12 0x34 gives 0x1234 = 4660.
        if (rules.alwaysSensorId || (m_feature && m_feature->m_sensorId)) {
            rc = exchange(handle, context, kActive, SMODULE_INS_GET_SENSOR_ID, nullptr, 0, reply);
            if (rc != COSAPI_OK) return rc;
            if (reply.m_inLen < kSensorIdMinLength) return COSAPI_RECEIVE_DATA_INVALID;
            info->ulProductID = static_cast<uint32_t>(reply.m_inData[0]) * 256u + reply.m_inData[1];
        } else {
            // Without a sensor-id read, the decoder's edition code is used, or
            // COSFEATURE_EDITION_UNKNOWN when there is no decoder.
            info->ulProductID = m_feature ? m_feature->m_editionCode : COSFEATURE_EDITION_UNKNOWN;
        }
    }

    if (flags & COSAPI_DEVINFO_VERSION) {
        rc = exchange(handle, context, kActive, SMODULE_INS_GET_VERSION, nullptr, 0, reply);
        if (rc != COSAPI_OK) return rc;
        // A reply of up to kVersionMaxLength bytes fits with its terminator. An empty reply leaves
        // an empty string.
        if (reply.m_inLen > kVersionMaxLength) return COSAPI_RECEIVE_DATA_INVALID;
        if (reply.m_inLen) std::memcpy(info->szVersion, reply.m_inData.get(), reply.m_inLen);
        info->szVersion[reply.m_inLen] = '\0';
    }

    if (flags & COSAPI_DEVINFO_CHIPID) {
        rc = exchange(handle, context, kActive, SMODULE_INS_GET_UNIQUE_ID, nullptr, 0, reply);
        if (rc != COSAPI_OK) return rc;
        if (reply.m_inLen > kChipIdLength) return COSAPI_RECEIVE_DATA_INVALID;
        // Pre-filling with 0xFF means a reply shorter than the field leaves the remaining bytes
        // 0xFF rather than stale data.
        std::memset(info->pbChipID, 0xFF, kChipIdLength);
        if (reply.m_inLen) std::memcpy(info->pbChipID, reply.m_inData.get(), reply.m_inLen);
    }
    return COSAPI_OK;
}

// States other than 0 and 1 answer COSAPI_OK before any context is built or packet sent.
uint32_t DevAPI_WBFMOCFPModulePure::controlLED(void *handle, void *context, unsigned int, unsigned int state) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    unsigned char command = 0;
    if (state == 0)
        command = SMODULE_INS_LED_OFF;
    else if (state == 1)
        command = SMODULE_INS_LED_ON;
    else
        return COSAPI_OK;
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    _cosDeviceContext *ctx = contextFor(context, m_timeouts.led, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    CmdSet_SModule reply;
    return exchange(handle, ctx, kActive, command, nullptr, 0, reply);
}

uint32_t DevAPI_WBFMOCFPModulePure::setUSBSelectiveSuspend(void *handle, void *context, size_t idleMilliseconds) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    _cosDeviceContext copy;
    // This copy takes no time-out of the class; only the control kind and its argument are
    // changed.
    uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    if (rc != COSAPI_OK) return rc;
    // The context carries a pointer to this local, so it is valid only while moduleWrite runs.
    uint64_t idle = idleMilliseconds;
    copy.kind = DEVIO_KIND_SELECTIVE_SUSPEND;
    copy.argument = &idle;
    // The USB transport recognises the control kind and starts its idle
    // monitor; the command itself never reaches the module.
    return m_baseAPI->moduleWrite(handle, &copy, kPlain, SMODULE_INS_CLEAR_USER_COS);
}

uint32_t DevAPI_WBFMOCFPModulePure::rawCommand(void *handle, void *context, const unsigned char *command,
                                               size_t length, unsigned char *reply, size_t *replyLength) {
    // rawCommand is rawCommandEx with the module-packet type.
    return rawCommandEx(handle, context, COSAPI_CMDSET_TYPE_SMODULE, command, length, reply, replyLength);
}

uint32_t DevAPI_WBFMOCFPModulePure::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                                 const unsigned char *command, size_t length, unsigned char *reply,
                                                 size_t *replyLength) {
    // The shared helper gets the seam as it is; this method makes no checks of its own.
    return cosapi::devmgmt::rawModuleCommandOfType(m_baseAPI, handle, context, type, command, length, reply,
                                                   replyLength);
}

// ---- DevAPI_WBFMOCFPModule --------------------------------------------------------------

DevAPI_WBFMOCFPModule::DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOCFPModule(transport, cosType, 1) {}

// Uses the USB time-outs through the Pure constructor; only the COS type is added here.
DevAPI_WBFMOCFPModule::DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType,
                                             uint8_t toLoaderReply)
    : DevAPI_WBFMOCFPModulePure(transport, toLoaderReply), m_cosType(cosType) {}

DevAPI_WBFMOCFPModule::DevAPI_WBFMOCFPModule(ModuleExchange *link, _COSAPI_COSTYPE cosType, uint8_t toLoaderReply,
                                             const DevTimeouts &timeouts, const CommandBytes &repeating)
    : DevAPI_WBFMOCFPModulePure(link, toLoaderReply, timeouts, repeating), m_cosType(cosType) {}

DevAPI_WBFMOCFPModule::~DevAPI_WBFMOCFPModule() = default;

// The stale-reply drain runs only when the drain time-out is non-zero (32 ms for USB).
uint32_t DevAPI_WBFMOCFPModule::initdevice(void *handle, void *context, const unsigned char *name, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    _cosDeviceContext *ctx = contextFor(context, m_timeouts.startUp, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    return startChannel(handle, ctx, name, length, m_cosType, m_timeouts.drain != 0);
}

uint32_t DevAPI_WBFMOCFPModule::uninitdevice(void *handle, void *context) {
    // Leaves the transport's channel state and feature pointer as they are; only the base
    // behaviour runs.
    return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_WBFMOCFPModule::setCommCryptKey(void *handle, void *context, const unsigned char *key,
                                                size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    _cosDeviceContext *ctx = contextFor(context, m_timeouts.channelKey, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    return sendChannelKey(handle, ctx, key, length);
}

uint32_t DevAPI_WBFMOCFPModule::importCommCryptKey(void *handle, void *context, const unsigned char *key,
                                                   size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    _cosDeviceContext *ctx = contextFor(context, m_timeouts.importKey, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    return importKey(handle, ctx, key, length);
}

// The kind and data arguments are ignored; the format command goes out on the active channel
// without data.
uint32_t DevAPI_WBFMOCFPModule::formatDevice(void *handle, void *context, unsigned char, const unsigned char *,
                                             size_t) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    _cosDeviceContext *ctx = contextFor(context, m_timeouts.format, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    CmdSet_SModule reply;
    return exchange(handle, ctx, kActive, SMODULE_INS_FORMAT, nullptr, 0, reply);
}

uint32_t DevAPI_WBFMOCFPModule::signWithSM2(void *handle, void *context, const unsigned char *data, size_t length,
                                            unsigned char *signature, size_t *signatureLength) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    _cosDeviceContext *ctx = contextFor(context, m_timeouts.sign, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    return signOnModule(handle, ctx, data, length, signature, signatureLength);
}

// ---- operations shared by the USB module families ----------------------------------------

uint32_t DevAPI_WBFMOCFPModulePure::startChannel(void *handle, _cosDeviceContext *context, const unsigned char *name,
                                                size_t nameLength, _COSAPI_COSTYPE cosType, bool drain) {
    // The named communication lock is set up first; a failure here returns before any packet is
    // sent.
    uint32_t rc = m_baseAPI->transport().initCommunicateMutex(name, nameLength);
    if (rc != COSAPI_OK) return rc;

    // A reply the module still had queued from an earlier connection is
    // read and dropped; whatever this read brings is ignored.
    if (drain) {
        CmdSet_SModule stale;
        (void)m_baseAPI->moduleRead(handle, context, ModuleCall::within(m_timeouts.drain).plainChannel(), stale);
    }

    // Zeroing the record gives defined bytes to the fields the read does not fill.
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    // The object's virtual getDeviceInfo applies its own information time-out to the start-up
    // context it is given, and the family's flag check and rules also apply.
    rc = getDeviceInfo(handle, context, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_FIRMWAREID, &info);
    if (rc != COSAPI_OK) return rc;
    // A rejected firmware id or serial tail stops the start-up before the transport gets the
    // decoder or the IV.
    rc = m_feature->setFeatures(cosType, info.pbFirmwareID, sizeof(info.pbFirmwareID),
                                info.pbSerialNumber + kSerialTailOffset, kSerialTailLength);
    if (rc != COSAPI_OK) return rc;
    // The transport keeps a pointer to this object's decoder, so every API object on the
    // connection sees these features.
    m_baseAPI->setFeature(m_feature.get());

    ModuleCall session = kPlain;
    // The pause before the IV request is 0 unless a family sets m_sessionPauseMs.
    session.pauseBeforeMs = m_sessionPauseMs;
    CmdSet_SModule reply;
    rc = exchange(handle, context, session, SMODULE_INS_GET_SESSION_MATERIAL, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    // Whatever its length, the reply is the IV the channel holds from now on
    // (at most the record's 128 bytes); one shorter than an SM4 block only
    // keeps the channel from being keyed (sendChannelKey).
    CmdCryptParam &own = m_baseAPI->cryptParam();
    // The IV is capped at the record size: a 200-byte reply keeps its first 128 bytes, and a
    // 10-byte one keeps all 10, which is too short to key the channel.
    const size_t ivLength = reply.m_inLen < CmdCryptParam::BUFFER_SIZE ? reply.m_inLen : CmdCryptParam::BUFFER_SIZE;
    // An empty reply wipes the IV of an earlier connection, so sendChannelKey's length test fails
    // instead of using it.
    if (ivLength == 0) {
        own.m_iv.wipe();
        own.m_ivLen = 0;
    }
    return own.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, nullptr, 0, reply.m_inData.get(), ivLength);
}

bool DevAPI_WBFMOCFPModulePure::moduleTakesChannelKey() const {
    // Reads the decoder the transport holds, not m_feature, and answers false when the transport
    // has none of this kind.
    const COSFeature_FPModule *feature = COSFeature_FPModule::of(m_baseAPI->feature());
    return feature && feature->m_commKey;
}

uint32_t DevAPI_WBFMOCFPModulePure::sendChannelKey(void *handle, _cosDeviceContext *context, const unsigned char *key,
                                                  size_t length) {
    uint32_t rc = COSAPI_OK;
    // The plain switch happens even when no IV or features are present.
    if (!key || length == 0) {
        m_baseAPI->setActiveCryptParam(nullptr);  // later packets travel plain
        return COSAPI_OK;
    }
    // The module must not take a key the host could not use.
    if (length > CmdCryptParam::BUFFER_SIZE) return COSAPI_ARGUMENTBAD;
    // A key that would not be installed is no success: host and module
    // would disagree about the channel.
    if (m_channelKeyByFeature && !moduleTakesChannelKey()) return COSAPI_NOT_SUPPORTED;
    // The framings encipher with the first SM4 block of the IV; a longer IV
    // is fine, a shorter one (or none, before initdevice) cannot key the channel.
    if (m_baseAPI->cryptParam().m_ivLen < kChannelIvLength) return COSAPI_NOT_SUPPORTED;

    unsigned char publicKey[cosapi::devmgmt::kChannelPublicKeyLength];
    // Fills the buffer with the fixed channel public key that every key is encrypted to.
    cosapi::devmgmt::channelPublicKey(publicKey);
    uint64_t cipherLength = 0;
    // The first call, with no output buffer, only reports the cipher length that the buffer below
    // is sized to.
    rc = CommUtil_sm2_encrypt(publicKey, sizeof(publicKey), key, length, nullptr, &cipherLength);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    std::vector<unsigned char> cipher(cipherLength);
    // The second call may shorten cipherLength, and exactly that many bytes are sent.
    rc = CommUtil_sm2_encrypt(publicKey, sizeof(publicKey), key, length, cipher.data(), &cipherLength);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);

    CmdSet_SModule reply;
    // Sent plain, because the module does not hold the new key until this command succeeds.
    rc = exchange(handle, context, kPlain, SMODULE_INS_SET_COMM_KEY, cipher.data(), cipherLength, reply);
    if (rc != COSAPI_OK) return rc;

    // The module holds the key now; the record takes it (its length was checked).
    CmdCryptParam &own = m_baseAPI->cryptParam();
    // The host record takes the key only after the module accepted it. If this step fails, the
    // active pointer is left as it was.
    rc = own.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, length, nullptr, 0);
    if (rc != COSAPI_OK) return rc;
    // Activation comes last, so later packets encipher only when both sides hold the key.
    m_baseAPI->setActiveCryptParam(&own);
    return COSAPI_OK;
}

uint32_t DevAPI_WBFMOCFPModulePure::importKey(void *handle, _cosDeviceContext *context, const unsigned char *key,
                                             size_t length) {
    // A null key with a non-zero length, or a key with length 0, answers COSAPI_ARGUMENTBAD. Null
    // with 0 sends the import command without data.
    if (!pairedData(key, length)) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    return exchange(handle, context, kPlain, SMODULE_INS_IMPORT_COMM_KEY, key, length, reply);
}

uint32_t DevAPI_WBFMOCFPModulePure::signOnModule(void *handle, _cosDeviceContext *context, const unsigned char *data,
                                                size_t length, unsigned char *signature, size_t *signatureLength) {
    // The length pointer is required even when only the reply length is wanted. Data and length
    // follow the same pairing rule as importKey.
    if (!signatureLength || !pairedData(data, length)) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    const uint32_t rc = exchange(handle, context, kActive, SMODULE_INS_SM2_SIGN, data, length, reply);
    if (rc != COSAPI_OK) return rc;
    // deliverReply hands the reply data to the caller's signature buffer and length.
    return cosapi::devmgmt::deliverReply(reply, signature, signatureLength);
}
