/*
 * Implements the second fingerprint loader's device API, which sends class-0 APDUs over
 * BaseAPIEx_WBFKey and maps each status word with RecvParser_SKF. exchange is the single path
 * every command takes: it resets the reply, sends without a channel key and maps the status word;
 * simpleCommand wraps it for commands without data. A firmware update follows a fixed sequence:
 * transfer start, one checksummed block per kBlockSize bytes, transfer end, then finish. Device
 * information reads the serial number and the firmware id with one command each, and clearCOS
 * erases with a single command.
 */
#include "COSAPI/api/devmgmt/DevAPI_WBFFPLoader2.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"

using cosapi::devmgmt::progressPercent;
using cosapi::devmgmt::reportProgress;

namespace {

constexpr unsigned char kCla = 0x00;
// P1 selects the transfer step: 0x00 start, 0x01 block, 0x02 end.
constexpr unsigned char kInsTransfer = 0x32;
constexpr unsigned char kTransferStart = 0x00;
constexpr unsigned char kTransferBlock = 0x01;
constexpr unsigned char kTransferEnd = 0x02;
constexpr unsigned char kInsFinish = 0x33;
constexpr unsigned char kInsErase = 0x4F;
constexpr unsigned char kInsSerialNumber = 0x30;
constexpr unsigned char kInsFirmwareId = 0x31;

// The checksum follows each block, high byte first.
constexpr size_t kChecksumLength = 2;
// The loader's serial number is nine bytes; its firmware identification four.
constexpr size_t kSerialNumberLength = 9;
constexpr size_t kFirmwareIdLength = 4;

}  // namespace

// Status words are mapped by the static RecvParser_SKF::commandRet; m_recvParser is only tested
// for presence.
DevAPI_WBFFPLoader2::DevAPI_WBFFPLoader2(BaseAPIEx_WBFKey *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

DevAPI_WBFFPLoader2::~DevAPI_WBFFPLoader2() = default;

uint32_t DevAPI_WBFFPLoader2::exchange(void *handle, void *context, const CmdSet_UKeyEx2 &request,
                                       CmdSet_UKeyEx2 &reply) {
    // Reply objects are reused across commands, so each exchange resets the received data first.
    uint32_t rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    ProtocalParam_WBFKey param;
    rc = m_baseAPI->sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    return RecvParser_SKF::commandRet(reply.m_sw, /*fingerprintCommand=*/false);
}

uint32_t DevAPI_WBFFPLoader2::simpleCommand(void *handle, void *context, unsigned char ins, unsigned char p1,
                                            CmdSet_UKeyEx2 &reply) {
    CmdSet_UKeyEx2 request;
    // P2 is 0 and no data goes with the command.
    const uint32_t rc = request.compose(kCla, ins, p1, 0x00, static_cast<size_t>(0));
    if (rc != COSAPI_OK) return rc;
    return exchange(handle, context, request, reply);
}

uint32_t DevAPI_WBFFPLoader2::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_WBFFPLoader2::getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int supported = 0;
    uint32_t rc = getSupportedDevInfo(&supported);
    if (rc != COSAPI_OK) return rc;
    if (flags & ~supported) return COSAPI_NOT_SUPPORTED;

    CmdSet_UKeyEx2 reply;
    // A single reply object serves both reads; the serial bytes are copied out before the second
    // command reuses it.
    if (flags & COSAPI_DEVINFO_SERIALNUMBER) {
        rc = simpleCommand(handle, context, kInsSerialNumber, 0x00, reply);
        if (rc != COSAPI_OK) return rc;
        // Fewer than nine bytes are refused; any bytes past nine are ignored.
        if (reply.m_inLen < kSerialNumberLength) return COSAPI_RECEIVE_DATA_INVALID;
        // Zeroed first, so every byte past the nine serial bytes is zero.
        std::memset(info->pbSerialNumber, 0, sizeof(info->pbSerialNumber));
        std::memcpy(info->pbSerialNumber, reply.m_inData.get(), kSerialNumberLength);
    }
    if (flags & COSAPI_DEVINFO_FIRMWAREID) {
        rc = simpleCommand(handle, context, kInsFirmwareId, 0x00, reply);
        if (rc != COSAPI_OK) return rc;
        if (reply.m_inLen < kFirmwareIdLength) return COSAPI_RECEIVE_DATA_INVALID;
        // Exactly four bytes are written and nothing is padded.
        std::memcpy(info->pbFirmwareID, reply.m_inData.get(), kFirmwareIdLength);
    }
    return COSAPI_OK;
}

// The variadic arguments are not read.
uint32_t DevAPI_WBFFPLoader2::clearCOS(void *handle, void *context, ...) { return clearLoaderCOS(handle, context); }

uint32_t DevAPI_WBFFPLoader2::clearLoaderCOS(void *handle, void *context) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    CmdSet_UKeyEx2 request;
    const uint32_t rc = request.compose(kCla, kInsErase, 0x00, 0x00);
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyEx2 reply;
    return exchange(handle, context, request, reply);
}

uint32_t DevAPI_WBFFPLoader2::updateCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    // The four image slots are read first, then the kind as an int; the caller must pass them in
    // that order.
    const cosapi::devmgmt::ImageArgs a = cosapi::devmgmt::imageArgs(args);
    const int kind = va_arg(args, int);
    va_end(args);
    // Any other kind is refused, after the list is closed.
    if (kind != kUpdateFPModule) return COSAPI_ARGUMENTBAD;
    return updateFPModuleCOS(handle, context, a.image, a.length, a.progress, a.user);
}

// A 16-bit additive sum: 300 bytes of 0xFF total 76500, kept as 76500 - 65536 = 0x2AD4.
uint32_t DevAPI_WBFFPLoader2::calc_add_sum(const unsigned char *data, size_t length, unsigned short &sum) {
    // A null pointer is refused even when length is 0.
    if (!data) return COSAPI_ARGUMENTBAD;
    unsigned int total = 0;
    for (size_t i = 0; i < length; ++i) total += data[i];
    sum = static_cast<unsigned short>(total);
    return COSAPI_OK;
}

uint32_t DevAPI_WBFFPLoader2::updateFPModuleCOS(void *handle, void *context, const unsigned char *image,
                                                size_t length, COSAPI_ProgressFunc progress, void *user) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // Checked before the loader is told to start, so that a refused call
    // leaves it as it was.
    if (!image && length != 0) return COSAPI_ARGUMENTBAD;

    CmdSet_UKeyEx2 reply;
    // The arguments were tested first, so nothing reaches the loader on a refused call.
    uint32_t rc = simpleCommand(handle, context, kInsTransfer, kTransferStart, reply);
    if (rc != COSAPI_OK) return rc;

    // Block bytes, then the checksum; the tail block is padded with 0xFF.
    std::vector<unsigned char> block(kBlockSize + kChecksumLength);
    // A length of 0 sends no block, but start, end and finish still go out; kBlockSize + 1 bytes
    // give two blocks.
    for (size_t offset = 0; offset < length; offset += kBlockSize) {
        reportProgress(progress, user, progressPercent(offset, length));
        const size_t take = length - offset < kBlockSize ? length - offset : kBlockSize;
        std::memcpy(block.data(), image + offset, take);
        // On full blocks the fill has zero length; a tail of one byte is followed by kBlockSize -
        // 1 bytes of 0xFF.
        std::memset(block.data() + take, 0xFF, kBlockSize - take);
        unsigned short sum = 0;
        // The sum covers the padded block, not the checksum bytes.
        rc = calc_add_sum(block.data(), kBlockSize, sum);
        if (rc != COSAPI_OK) return rc;
        // A sum of 0x2AD4 is stored as 0x2A, then 0xD4.
        block[kBlockSize] = static_cast<unsigned char>(sum >> 8);
        block[kBlockSize + 1] = static_cast<unsigned char>(sum);

        // A new request is built for each block, while the block buffer is reused.
        CmdSet_UKeyEx2 request;
        rc = request.compose(kCla, kInsTransfer, kTransferBlock, 0x00, block.data(), block.size());
        if (rc != COSAPI_OK) return rc;
        rc = exchange(handle, context, request, reply);
        if (rc != COSAPI_OK) return rc;
    }

    rc = simpleCommand(handle, context, kInsTransfer, kTransferEnd, reply);
    if (rc != COSAPI_OK) return rc;
    rc = simpleCommand(handle, context, kInsFinish, 0x00, reply);
    if (rc != COSAPI_OK) return rc;
    // 100 is reported only once the end and finish commands have both succeeded.
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}

uint32_t DevAPI_WBFFPLoader2::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                          unsigned char *reply, size_t *replyLength) {
    // rawCommand always uses the module-packet encoding.
    return cosapi::devmgmt::rawModuleCommand(m_baseAPI, handle, context, cosapi::devmgmt::RawEncoding::ModulePacket,
                                          command, length, reply, replyLength);
}

uint32_t DevAPI_WBFFPLoader2::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE, const unsigned char *command,
                                            size_t length, unsigned char *reply, size_t *replyLength) {
    // The type argument is ignored; rawCommandEx always sends a raw stream.
    return cosapi::devmgmt::rawModuleCommand(m_baseAPI, handle, context, cosapi::devmgmt::RawEncoding::BinStream,
                                          command, length, reply, replyLength);
}
