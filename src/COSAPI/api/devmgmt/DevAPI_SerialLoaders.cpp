/*
 * Carries the firmware loaders of the serial fingerprint and lock modules.
 * DevAPI_SerialModuleLoader holds the ModuleExchange link and routes updateCOS to each subclass's
 * updateFPModuleCOS. The encrypted loaders send the packets encryptedBlockTransfer builds, and the
 * FP loader replays the prepared payloads of an image. The Q418 loader sends an image's "U" lines
 * over its DPL line, while its updates go through a module transport of its own. The FP and Q418
 * loaders check the whole image before the first exchange, so a malformed image sends nothing.
 */
#include "COSAPI/api/devmgmt/DevAPI_SerialLoaders.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/api/devmgmt/EncryptedBlockTransfer.h"
#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/RecvParser.h"

using cosapi::devmgmt::progressPercent;
using cosapi::devmgmt::reportProgress;

namespace {

// The module command byte of every loader command here; Q418 update packets carry their own.
constexpr unsigned char kLoaderCommand = 0xEE;
constexpr size_t kHeaderLength = 5;
using Header = unsigned char[kHeaderLength];

constexpr Header kReadVersion = {0xE0, 0x04, 0x00, 0x00, 0x00};
constexpr Header kReadInformation = {0xE0, 0xEE, 0x00, 0x00, 0x00};
constexpr Header kReadPosition = {0xE0, 0x01, 0x00, 0x00, 0x00};

constexpr uint64_t kEncryptedLoaderMs = 1000;
constexpr uint64_t kPayloadReplayMs = 800;
constexpr size_t kVersionMaxLength = sizeof(_COSAPI_DevInfo::szVersion) - 1;
// Bytes at the end of the encrypted loader's version reply that are not text.
constexpr size_t kVersionTrailer = 2;
// The whole firmware ID field, which the Q418 loader fills from its reply.
constexpr size_t kFirmwareIdLength = sizeof(_COSAPI_DevInfo::pbFirmwareID);

// A prepared payload: header, 16-bit little-endian data length, data.
constexpr size_t kPayloadHead = kHeaderLength + 2;
// A module packet of the Q418 image: 8 header bytes (the payload length in
// bytes 6-7, big-endian), the payload, 2 check bytes.
constexpr size_t kPacketHead = 8;
constexpr size_t kPacketCheck = 2;

constexpr unsigned char kLineStart = 'U';
constexpr unsigned char kLineFeed = 0x0A;
// Sent as a binary line command by the Q418 loader's switchSerialParameter.
constexpr unsigned char kSwitchToLineRate[] = {0x00, 0x60, 0x11, 0x52, 0x00};

// Shared call settings (as is, plain channel) for exchanges that have no time-out of their own.
const ModuleCall kPlainAsIs = ModuleCall::asIs().plainChannel();

// One loader command: 0xEE with the header, the data's length (16-bit,
// little-endian) and the data; the reply's status mapped.
uint32_t loaderCommand(ModuleExchange &link, void *handle, void *context, const ModuleCall &call,
                       const Header &header, const unsigned char *data, size_t length, CmdSet_SModule &reply) {
    // Longer data cannot fit the 16-bit length and is refused before anything is sent.
    if (length > 0xFFFF || (!data && length != 0)) return COSAPI_ARGUMENTBAD;
    // With no data the body is 7 bytes: the header, then 00 00.
    std::vector<unsigned char> body(header, header + kHeaderLength);
    body.push_back(static_cast<unsigned char>(length));
    body.push_back(static_cast<unsigned char>(length >> 8));
    if (length) body.insert(body.end(), data, data + length);
    return link.moduleCommand(handle, context, call, kLoaderCommand, body.data(), body.size(), &reply);
}

// The bytes a reply brought.
size_t replyLength(const CmdSet_SModule &reply) { return reply.m_inData ? reply.m_inLen : 0; }

}  // namespace

// ---- DevAPI_SerialModuleLoader ------------------------------------------------------------

DevAPI_SerialModuleLoader::DevAPI_SerialModuleLoader(ModuleExchange *link) : m_baseAPI(link) {}

DevAPI_SerialModuleLoader::~DevAPI_SerialModuleLoader() = default;

uint32_t DevAPI_SerialModuleLoader::initdevice(void *, void *, const unsigned char *name, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // Opens the communication mutex of the link's transport; nothing is sent.
    return m_baseAPI->transport().initCommunicateMutex(name, length);
}

uint32_t DevAPI_SerialModuleLoader::updateCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    cosapi::devmgmt::ImageArgs a;
    // updateArgs reports whether the call names fingerprint firmware; any other target is refused
    // after va_end.
    const bool fingerprintFirmware = cosapi::devmgmt::updateArgs(args, &a);
    va_end(args);
    if (!fingerprintFirmware) return COSAPI_ARGUMENTBAD;
    // Virtual, so each loader's own update runs.
    return updateFPModuleCOS(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_SerialModuleLoader::rawCommand(void *handle, void *context, const unsigned char *command,
                                               size_t length, unsigned char *reply, size_t *replyLength) {
    // Plain raw commands are treated as the module set type.
    return rawCommandEx(handle, context, COSAPI_CMDSET_TYPE_SMODULE, command, length, reply, replyLength);
}

uint32_t DevAPI_SerialModuleLoader::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                                 const unsigned char *command, size_t length, unsigned char *reply,
                                                 size_t *replyLength) {
    // rawModuleCommandOfType does both the type check and the exchange.
    return cosapi::devmgmt::rawModuleCommandOfType(m_baseAPI, handle, context, type, command, length, reply,
                                                   replyLength);
}

// ---- the encrypted block transfer ----------------------------------------------------

DevAPI_SerialEncryptedLoader::~DevAPI_SerialEncryptedLoader() = default;

uint32_t DevAPI_SerialEncryptedLoader::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_SerialEncryptedLoader::getDeviceInfo(void *handle, void *context, unsigned int flags,
                                                     _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // info is checked before the flags, so a null info fails even when no flag is asked.
    if (!info) return COSAPI_ARGUMENTBAD;
    if (flags & ~kSupportedDevInfo) return COSAPI_NOT_SUPPORTED;
    if (!(flags & COSAPI_DEVINFO_VERSION)) return COSAPI_OK;
    CmdSet_SModule reply;
    const uint32_t rc = loaderCommand(*m_baseAPI, handle, context, ModuleCall::within(kEncryptedLoaderMs).plainChannel(),
                                      kReadVersion, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    const size_t got = replyLength(reply);
    // A 10-byte reply gives 8 characters; a reply under 2 bytes or over 129 is malformed.
    if (got < kVersionTrailer || got - kVersionTrailer > kVersionMaxLength) return COSAPI_RECEIVE_DATA_INVALID;
    const size_t text = got - kVersionTrailer;
    if (text) std::memcpy(info->szVersion, reply.m_inData.get(), text);
    info->szVersion[text] = '\0';
    return COSAPI_OK;
}

uint32_t DevAPI_SerialEncryptedLoader::updateFPModuleCOS(void *handle, void *context, const unsigned char *image,
                                                         size_t length, COSAPI_ProgressFunc progress, void *user) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    const ModuleCall call = ModuleCall::within(kEncryptedLoaderMs).plainChannel();
    CmdSet_SModule reply;
    // encryptedBlockTransfer builds the packets and gets the progress callback; the lambda sends
    // each packet whole after 0xEE, within 1000 ms, reusing one reply set.
    return cosapi::devmgmt::encryptedBlockTransfer(
        image, length, progress, user, [&](const std::vector<unsigned char> &packet) {
            return m_baseAPI->moduleCommand(handle, context, call, kLoaderCommand, packet.data(), packet.size(),
                                            &reply);
        });
}

// Both constructors only pass their transport on to DevAPI_SerialEncryptedLoader.
DevAPI_SerialFP2Loader::DevAPI_SerialFP2Loader(BaseAPIEx_SerialFPModule *transport)
    : DevAPI_SerialEncryptedLoader(transport) {}

DevAPI_SerialLock2Loader::DevAPI_SerialLock2Loader(BaseAPIEx_SerialLockFPModule *transport)
    : DevAPI_SerialEncryptedLoader(transport) {}

// ---- the FP loader ---------------------------------------------------------------------

DevAPI_SerialFPLoader::DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule *transport)
    : DevAPI_SerialModuleLoader(transport) {}

DevAPI_SerialFPLoader::~DevAPI_SerialFPLoader() = default;

uint32_t DevAPI_SerialFPLoader::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_SerialFPLoader::getDeviceInfo(void *handle, void *context, unsigned int flags,
                                              _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!info) return COSAPI_ARGUMENTBAD;
    if (flags & ~kSupportedDevInfo) return COSAPI_NOT_SUPPORTED;
    // Only the firmware-ID flag leads to a request.
    if (!(flags & COSAPI_DEVINFO_FIRMWAREID)) return COSAPI_OK;
    CmdSet_SModule reply;
    const uint32_t rc = loaderCommand(*m_baseAPI, handle, context, kPlainAsIs, kReadInformation, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    if (replyLength(reply) == 0) return COSAPI_RECEIVE_DATA_INVALID;
    // The reply's first byte plus one, wrapping within a byte: 0x02 gives 0x03, 0xFF gives 0x00.
    // The rest of the ID is not written.
    info->pbFirmwareID[0] = static_cast<unsigned char>(reply.m_inData[0] + 1);
    return COSAPI_OK;
}

uint32_t DevAPI_SerialFPLoader::downloadCOS(void *, void *, ...) {
    // Sends nothing; it only reports whether a transport is present.
    return m_baseAPI ? COSAPI_OK : COSAPI_BASEAPI_INVALID;
}

uint32_t DevAPI_SerialFPLoader::updateFPModuleCOS(void *handle, void *context, const unsigned char *image,
                                                  size_t length, COSAPI_ProgressFunc progress, void *user) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!image && length != 0) return COSAPI_ARGUMENTBAD;
    // Every payload must lie wholly inside the image.
    const commutil::ByteReader payloads(image, length);
    for (size_t at = 0; at < length;) {
        const unsigned char *lengthField = nullptr;
        // The two length bytes after the 5-byte header must lie in the image before they are read.
        if (!payloads.spanAt(at + kHeaderLength, 2, lengthField)) return COSAPI_ARGUMENTBAD;
        // Seven plus the little-endian length, so bytes 0x10 0x00 give 23.
        const size_t total = kPayloadHead + (lengthField[0] | static_cast<size_t>(lengthField[1]) << 8);
        // This check lets the replay pass read lengths and send spans without bounds checks.
        if (!payloads.fits(at, total)) return COSAPI_ARGUMENTBAD;
        at += total;
    }

    // Each payload gets 800 ms and the plain channel.
    const ModuleCall call = ModuleCall::within(kPayloadReplayMs).plainChannel();
    CmdSet_SModule reply;
    for (size_t at = 0; at < length;) {
        reportProgress(progress, user, progressPercent(at, length));
        const size_t total = kPayloadHead + (image[at + kHeaderLength] | static_cast<size_t>(image[at + 6]) << 8);
        // The whole payload, header and length included, is the data of one 0xEE command; only the
        // returned code is checked.
        const uint32_t rc = m_baseAPI->moduleCommand(handle, context, call, kLoaderCommand, image + at, total, &reply);
        if (rc != COSAPI_OK) return rc;
        at += total;
    }
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}

// ---- the Q418 loader -----------------------------------------------------------------------

namespace {

// The size of the module packet at `at`, or 0 when it does not lie wholly in
// the image or has no instruction byte.
size_t packetSize(const commutil::ByteReader &image, size_t at) {
    uint16_t payload = 0;
    // The payload length is big-endian at bytes 6-7; 0 is refused because the first payload byte
    // is the instruction.
    if (!image.be16At(at + 6, payload) || payload == 0) return 0;
    // Payload 5 gives 15 bytes: 8 head, 5 payload, 2 check.
    const size_t total = kPacketHead + payload + kPacketCheck;
    return image.fits(at, total) ? total : 0;
}

// One line command (a text or binary line set) over the line; its status word mapped.
template <class Set>
uint32_t lineCommand(BaseAPIEx_SerialDPL &line, void *handle, void *context, const unsigned char *bytes,
                     size_t length) {
    Set request;
    uint32_t rc = request.compose(bytes, length);
    if (rc != COSAPI_OK) return rc;
    Set reply;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    ProtocalParam_SerialDPL param;
    rc = line.sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    // The reply's status word is mapped as a non-fingerprint command.
    return RecvParser_SKF::commandRet(reply.m_sw, /*fingerprintCommand=*/false);
}

// The end of the "U" line at `at` (its line feed), or 0 when the line has none.
size_t lineEnd(const unsigned char *image, size_t length, size_t at) {
    // The line starts with 'U', so the feed is never at index 0, and 0 can only mean none was
    // found.
    const void *feed = std::memchr(image + at, kLineFeed, length - at);
    return feed ? static_cast<size_t>(static_cast<const unsigned char *>(feed) - image) : 0;
}

}  // namespace

// m_module is a module transport created here, separate from the DPL line; version reads and
// updates go through it.
DevAPI_SerialQ418Loader::DevAPI_SerialQ418Loader(BaseAPIEx_SerialDPL *transport)
    : m_baseAPI(transport), m_module(new BaseAPIEx_SerialFPModule) {}

DevAPI_SerialQ418Loader::~DevAPI_SerialQ418Loader() = default;

uint32_t DevAPI_SerialQ418Loader::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_SerialQ418Loader::getDeviceInfo(void *handle, void *context, unsigned int flags,
                                                _COSAPI_DevInfo *info) {
    if (!info) return COSAPI_ARGUMENTBAD;
    // No flag is tested after the mask, so every call, even with flags 0, reads the version;
    // m_baseAPI is not checked.
    if (flags & ~kSupportedDevInfo) return COSAPI_NOT_SUPPORTED;
    CmdSet_SModule reply;
    const uint32_t rc = loaderCommand(*m_module, handle, context, kPlainAsIs, kReadVersion, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    // The reply must hold the whole ID; any extra bytes are ignored.
    if (replyLength(reply) < kFirmwareIdLength) return COSAPI_RECEIVE_DATA_INVALID;
    std::memcpy(info->pbFirmwareID, reply.m_inData.get(), kFirmwareIdLength);
    return COSAPI_OK;
}

uint32_t DevAPI_SerialQ418Loader::initdevice(void *, void *, const unsigned char *name, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    return m_baseAPI->initCommunicateMutex(name, length);
}

uint32_t DevAPI_SerialQ418Loader::downloadCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    const cosapi::devmgmt::ImageArgs a = cosapi::devmgmt::imageArgs(args);
    va_end(args);
    return downloadCOSFile(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_SerialQ418Loader::updateCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    cosapi::devmgmt::ImageArgs a;
    const bool fingerprintFirmware = cosapi::devmgmt::updateArgs(args, &a);
    va_end(args);
    if (!fingerprintFirmware) return COSAPI_ARGUMENTBAD;
    return updateFPModuleCOS(handle, context, a.image, a.length, a.progress, a.user);
}

uint32_t DevAPI_SerialQ418Loader::switchSerialParameter(void *handle, void *context, unsigned int baudRate,
                                                        unsigned char, unsigned char, unsigned char, unsigned char) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // Only kLineRate is accepted, and the other parameters are ignored.
    if (baudRate != kLineRate) return COSAPI_ARGUMENTBAD;
    return lineCommand<CmdSet_DPLBinCmd>(*m_baseAPI, handle, context, kSwitchToLineRate, sizeof kSwitchToLineRate);
}

uint32_t DevAPI_SerialQ418Loader::rawCommand(void *handle, void *context, const unsigned char *command,
                                             size_t length, unsigned char *reply, size_t *replyLength) {
    return rawCommandEx(handle, context, COSAPI_CMDSET_TYPE_SMODULE, command, length, reply, replyLength);
}

uint32_t DevAPI_SerialQ418Loader::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                               const unsigned char *command, size_t length, unsigned char *reply,
                                               size_t *replyLength) {
    using cosapi::devmgmt::rawPassThrough;
    if (!m_baseAPI || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    // Module-set commands go over the DPL line as CmdSet_SModuleBin, and binary streams use the
    // default set.
    if (type == COSAPI_CMDSET_TYPE_SMODULE)
        return rawPassThrough<ProtocalParam_SerialDPL, CmdSet_SModuleBin>(m_baseAPI, handle, context, nullptr,
                                                                         command, length, reply, replyLength);
    if (type == COSAPI_CMDSET_TYPE_BINSTREAM)
        return rawPassThrough<ProtocalParam_SerialDPL>(m_baseAPI, handle, context, nullptr, command, length, reply,
                                                       replyLength);
    return COSAPI_NOT_SUPPORTED;
}

uint32_t DevAPI_SerialQ418Loader::downloadCOSFile(void *handle, void *context, const unsigned char *image,
                                                  size_t length, COSAPI_ProgressFunc progress, void *user) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!image && length != 0) return COSAPI_ARGUMENTBAD;
    // Every "U" line up to the first other byte must end with a line feed.
    for (size_t at = 0; at < length && image[at] == kLineStart;) {
        const size_t end = lineEnd(image, length, at);
        if (end == 0) return COSAPI_ARGUMENTBAD;
        at = end + 1;
    }

    for (size_t at = 0; at < length && image[at] == kLineStart;) {
        reportProgress(progress, user, progressPercent(at, length));
        const size_t end = lineEnd(image, length, at);
        // Each line goes without its 'U' and its feed: "Uabc\n" at 0 has end 4 and sends the 3
        // bytes abc, while "U\n" sends none.
        const uint32_t rc = lineCommand<CmdSet_DPLTextCmd>(*m_baseAPI, handle, context, image + at + 1, end - at - 1);
        if (rc != COSAPI_OK) return rc;
        at = end + 1;
    }
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}

uint32_t DevAPI_SerialQ418Loader::updateFPModuleCOS(void *handle, void *context, const unsigned char *image,
                                                    size_t length, COSAPI_ProgressFunc progress, void *user) {
    // m_baseAPI is not checked here, because every exchange goes through m_module.
    if (!image && length != 0) return COSAPI_ARGUMENTBAD;
    const commutil::ByteReader packets(image, length);
    // Every packet must fit before the position is read or anything is sent.
    for (size_t at = 0; at < length;) {
        const size_t size = packetSize(packets, at);
        if (size == 0) return COSAPI_ARGUMENTBAD;
        at += size;
    }

    CmdSet_SModule reply;
    // Bytes 0-1 of the reply, big-endian, count the packets the loader already holds: 00 03 skips
    // the first three.
    uint32_t rc = loaderCommand(*m_module, handle, context, kPlainAsIs, kReadPosition, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    // At least 4 bytes must come back, though only two are used.
    if (replyLength(reply) < 4) return COSAPI_RECEIVE_DATA_INVALID;
    size_t held = static_cast<size_t>(reply.m_inData[0]) << 8 | reply.m_inData[1];

    for (size_t at = 0; at < length;) {
        reportProgress(progress, user, progressPercent(at, length));
        const size_t size = packetSize(packets, at);
        // Skipped packets still get a progress report.
        if (held > 0) {
            --held;  // the loader has this one already
        } else {
            // The instruction byte is the command and the rest of the payload is its data; the
            // head and check bytes are not sent, so payload 5 gives 4 data bytes.
            rc = m_module->moduleCommand(handle, context, kPlainAsIs, image[at + kPacketHead],
                                         image + at + kPacketHead + 1, size - kPacketHead - kPacketCheck - 1,
                                         &reply);
            if (rc != COSAPI_OK) return rc;
        }
        at += size;
    }
    // 100 is reported even when every packet was skipped.
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}
