/*
 * Talks to a fingerprint module over a serial line. sendOutput writes the framed request,
 * optionally behind a two-byte low-power prefix. sendInput hunts for the framing's sync bytes,
 * reads a four-byte header and the body it announces, and passes all of it to the framing to
 * unwrap. The plain sendCommand pairs the two halves with short pauses, while the module
 * sendCommand repeats whole exchanges on time-outs, crypto failures and module CRC errors. Writes
 * and reads use separate mutexes, and the module-command seam maps each call onto these methods
 * with a default parameter record.
 */
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

#include <cstring>
#include <memory>
#include <new>

#include "COSAPI/transport/SerialIo.h"

namespace {

// Sent ahead of each request only while m_lowPowerPrefix is set.
constexpr unsigned char kLowPowerPrefix[] = {0xFF, 0xFF};
constexpr size_t kHeaderBytes = 4;           // 00, flag, L
// sendInput refuses a framing whose sync is longer than this.
constexpr size_t kLongestSync = 16;
constexpr size_t kMismatchLimit = 1023;      // the hunt stops at the 1024th mismatch
constexpr uint32_t kExchangePauseMs = 5;
constexpr int kTransientSends = 5;           // sends while the exchange fails transiently
constexpr int kCrcErrorRepeats = 10;         // repeats while the module reports a CRC error

}  // namespace

BaseAPIEx_SerialFPModule::BaseAPIEx_SerialFPModule() { m_protocal.reset(new CmdProtocal_SerialFPModule()); }

uint32_t BaseAPIEx_SerialFPModule::sendOutput(void *handle, void *context, const CmdCryptParam *key,
                                              const CmdControlParam *, ProtocalParam_SerialFPModule *param,
                                              const CmdSet *request) {
    std::lock_guard<std::recursive_mutex> lock(m_writeMutex);
    SerialIo::WriteOptions options;
    if (m_lowPowerPrefix) {
        options.prefix = kLowPowerPrefix;
        options.prefixLen = sizeof(kLowPowerPrefix);
    }
    return SerialIo::writeRequest(m_protocal.get(), handle, context, key, param, request, options);
}

uint32_t BaseAPIEx_SerialFPModule::sendInput(void *handle, void *context, const CmdCryptParam *key,
                                             const CmdControlParam *, ProtocalParam_SerialFPModule *param,
                                             CmdSet *reply) {
    std::lock_guard<std::recursive_mutex> lock(m_readMutex);
    CmdProtocal *framing = m_protocal.get();
    if (framing == nullptr || reply == nullptr) return COSAPI_ARGUMENTBAD;
    _deviceContext devctx;
    uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(context), &devctx);
    if (rc != COSAPI_OK) return rc;
    devctx.mode = DEVIO_MODE_READ;
    commutil::SecureBytes buffer(COSAPI_TRANSPORT_BUFFER_SIZE);
    unsigned char *in = buffer.data();

    size_t syncLen = 0;
    rc = framing->getSyncByteLen(&syncLen);
    if (rc != COSAPI_OK) return rc;
    if (syncLen > kLongestSync) return COSAPI_ARGUMENTBAD;
    // A hunt that gives up leaves sync positions unread: they read as zero.
    std::memset(in, 0, syncLen);

    size_t matched = 0;
    size_t mismatches = 0;
    // Example with sync S0 S1: the bytes S0 x S0 S1 first match one byte, then x breaks back to 0
    // (x not being S0), then S0 and S1 match 1 and 2. Each mismatch counts toward the limit;
    // matched bytes do not.
    while (matched < syncLen) {
        size_t got = 0;
        rc = SerialIo::readBytes(handle, devctx, in + matched, 1, &got);
        if (rc != COSAPI_OK) return rc;
        // A read that brings no byte ends the wait at once, with no polling.
        if (got == 0) return COSAPI_DEV_TIMEOUT;
        const unsigned char b = in[matched];
        if (framing->checkSyncByte(b, matched) == COSAPI_OK) {
            ++matched;
            continue;
        }
        // Past the limit the hunt stops with the sync only partly matched, and the header is read
        // anyway.
        if (++mismatches > kMismatchLimit) break;
        // A byte that broke a partial sync may itself start the sync.
        if (matched > 0 && framing->checkSyncByte(b, 0) == COSAPI_OK) {
            in[0] = b;
            matched = 1;
        } else {
            matched = 0;
        }
    }

    size_t header = 0;
    // The header bytes are 00, the flag, then a big-endian length in the last two.
    rc = SerialIo::readBytes(handle, devctx, in + syncLen, kHeaderBytes, &header);
    if (rc != COSAPI_OK) return rc;
    size_t rest = 0;
    if (header == kHeaderBytes) {
        // Example: length bytes 00 10 give 16, so 18 bytes are asked for: the body and two more.
        const size_t length = (static_cast<size_t>(in[syncLen + 2]) << 8) | in[syncLen + 3];
        rc = SerialIo::readBytes(handle, devctx, in + syncLen + kHeaderBytes, length + 2, &rest);
        if (rc != COSAPI_OK) return rc;
    }
    // A short header skips the body read; the framing receives only what arrived and judges it.
    return framing->unwrapCmd(key, param, in, syncLen + header + rest, reply);
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                               const CmdControlParam *control, ProtocalParam_SerialFPModule *param,
                                               const CmdSet *request, CmdSet *reply) {
    uint32_t rc = sendOutput(handle, context, key, control, param, request);
    if (rc != COSAPI_OK) return rc;
    // A 5 ms pause comes between writing and reading, and another comes only after a good read.
    SerialIo::pauseMs(kExchangePauseMs);
    rc = sendInput(handle, context, key, control, param, reply);
    if (rc == COSAPI_OK) SerialIo::pauseMs(kExchangePauseMs);
    return rc;
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                               const CmdControlParam *control, ProtocalParam_SerialFPModule *param,
                                               const CmdSet_SModule *request, CmdSet_SModule *reply,
                                               RecvParser_SModule *parser) {
    // The parser maps the reply status to a COSAPI code so that CRC errors can be spotted.
    if (parser == nullptr) return COSAPI_ARGUMENTBAD;
    int transientFailures = 0;
    int crcErrors = 0;
    for (;;) {
        const uint32_t rc = sendCommand(handle, context, key, control, param, static_cast<const CmdSet *>(request),
                                        static_cast<CmdSet *>(reply));
        // A crypto failure or time-out resends without resetting the reply; the fifth such failure
        // is returned.
        if (rc == COSAPI_CRYPTO_FAIL || rc == COSAPI_DEV_TIMEOUT) {
            if (++transientFailures >= kTransientSends) return rc;
            continue;
        }
        if (rc != COSAPI_OK) return rc;
        // Example: after ten CRC errors in a row there have been ten resends, and the eleventh
        // reply is returned as COSAPI_OK whatever its status. Each failure counter runs on its
        // own.
        if (parser->receiveData2COSRet(reply->m_status) != COSAPI_COMMAND_CRC_ERROR || crcErrors >= kCrcErrorRepeats)
            return COSAPI_OK;
        ++crcErrors;
        // Resets the reply's in-data before the next send; a failed reset ends the loop with its
        // code.
        const uint32_t reset = reply->resetInData();
        if (reset != COSAPI_OK) return reset;
    }
}

// ---- the module-command seam -------------------------------------------------------

uint32_t BaseAPIEx_SerialFPModule::transact(void *handle, void *context, const ModuleCall &call,
                                            const CmdCryptParam *crypt, const CmdSet &request, CmdSet &reply) {
    // A default parameter record is built for each call; only the control record comes from the
    // call.
    ProtocalParam_SerialFPModule param;
    return sendCommand(handle, context, crypt, call.control, &param, &request, &reply);
}

uint32_t BaseAPIEx_SerialFPModule::transactModule(void *handle, void *context, const ModuleCall &call,
                                                  const CmdCryptParam *crypt, const CmdSet_SModule &request,
                                                  CmdSet_SModule &reply) {
    // Without transportRepeats the command is one exchange; with it, the repeating sendCommand
    // runs with a fresh parser.
    if (!call.transportRepeats) return transact(handle, context, call, crypt, request, reply);
    ProtocalParam_SerialFPModule param;
    RecvParser_SModule parser;
    return sendCommand(handle, context, crypt, call.control, &param, &request, &reply, &parser);
}

// The two halves map straight onto sendOutput and sendInput, each with a default record.
uint32_t BaseAPIEx_SerialFPModule::transmit(void *handle, void *context, const ModuleCall &call,
                                            const CmdCryptParam *crypt, const CmdSet &request) {
    ProtocalParam_SerialFPModule param;
    return sendOutput(handle, context, crypt, call.control, &param, &request);
}

uint32_t BaseAPIEx_SerialFPModule::receive(void *handle, void *context, const ModuleCall &call,
                                           const CmdCryptParam *crypt, CmdSet &reply) {
    ProtocalParam_SerialFPModule param;
    return sendInput(handle, context, crypt, call.control, &param, &reply);
}
