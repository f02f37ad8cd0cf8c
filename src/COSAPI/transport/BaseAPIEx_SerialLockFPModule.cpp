/*
 * Implements the serial transport of the lock modules and their loader. sendOutput hands framing
 * and writing to SerialIo::writeRequest. sendInput reads a two-byte sync, a seven-byte header and
 * the body length that the header's last two bytes announce, then unwraps every byte it has read.
 * sendCommand chains the two halves with 5 ms pauses. The three module-command overrides each
 * build a fresh default ProtocalParam_SerialLockFPModule and forward to one of those methods.
 */
#include "COSAPI/transport/BaseAPIEx_SerialLockFPModule.h"

#include <memory>
#include <new>

#include "COSAPI/transport/SerialIo.h"

namespace {

// sendInput refuses any framing whose sync length differs from this, because the header and length
// offsets below assume the sync fills buffer bytes 0 and 1.
constexpr size_t kSyncBytes = 2;
// The header fills buffer offsets 2 to 8, so the big-endian length sits in its last two bytes,
// in[7] and in[8], and the body starts at offset 9.
constexpr size_t kHeaderBytes = 7;  // address, identifier, L
// Used twice per sendCommand: between write and read, and after a successful read.
constexpr uint32_t kExchangePauseMs = 5;

}  // namespace

BaseAPIEx_SerialLockFPModule::BaseAPIEx_SerialLockFPModule() {
    // Installs the framing that every method below reaches through m_protocal.
    m_protocal.reset(new CmdProtocal_SerialLockFPModule());
}

uint32_t BaseAPIEx_SerialLockFPModule::sendOutput(void *handle, void *context, const CmdCryptParam *key,
                                                  const CmdControlParam *, ProtocalParam_SerialLockFPModule *param,
                                                  const CmdSet *request) {
    // The control record is dropped here; only key, param and request reach the shared write
    // helper, with default write options.
    return SerialIo::writeRequest(m_protocal.get(), handle, context, key, param, request, SerialIo::WriteOptions());
}

uint32_t BaseAPIEx_SerialLockFPModule::sendInput(void *handle, void *context, const CmdCryptParam *key,
                                                 const CmdControlParam *, ProtocalParam_SerialLockFPModule *param,
                                                 CmdSet *reply) {
    CmdProtocal *framing = m_protocal.get();
    // A missing framing or reply set fails before the line is touched.
    if (framing == nullptr || reply == nullptr) return COSAPI_ARGUMENTBAD;
    _deviceContext devctx;
    // Works on a copy of the caller's device context, so switching it to read mode leaves the
    // caller's record as it was.
    uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(context), &devctx);
    if (rc != COSAPI_OK) return rc;
    devctx.mode = DEVIO_MODE_READ;
    commutil::SecureBytes buffer(COSAPI_TRANSPORT_BUFFER_SIZE);
    unsigned char *in = buffer.data();

    size_t syncLen = 0;
    rc = framing->getSyncByteLen(&syncLen);
    if (rc != COSAPI_OK) return rc;
    // A framing reporting any other sync length is treated as a bad argument rather than read with
    // wrong offsets.
    if (syncLen != kSyncBytes) return COSAPI_ARGUMENTBAD;
    size_t got = 0;
    rc = SerialIo::readBytes(handle, devctx, in, syncLen, &got);
    if (rc != COSAPI_OK) return rc;
    // A short sync read or wrong sync bytes end the read at once. Nothing is skipped to hunt for a
    // later sync.
    if (framing->checkSyncBytes(in, got) != COSAPI_OK) return COSAPI_RECEIVE_DATA_INVALID;

    size_t header = 0;
    rc = SerialIo::readBytes(handle, devctx, in + syncLen, kHeaderBytes, &header);
    if (rc != COSAPI_OK) return rc;
    size_t rest = 0;
    // The body is read only when the whole header arrived. A short header goes to unwrapCmd with
    // just the bytes received.
    if (header == kHeaderBytes) {
        // Big-endian count: in[7]=0x01 and in[8]=0x04 give 260 bytes, read into the buffer from
        // offset 9.
        const size_t length = (static_cast<size_t>(in[7]) << 8) | in[8];
        rc = SerialIo::readBytes(handle, devctx, in + syncLen + kHeaderBytes, length, &rest);
        if (rc != COSAPI_OK) return rc;
    }
    // The length passed is what actually arrived, e.g. 2 + 7 + 260 = 269, not what the header
    // announced.
    return framing->unwrapCmd(key, param, in, syncLen + header + rest, reply);
}

uint32_t BaseAPIEx_SerialLockFPModule::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                                   const CmdControlParam *control,
                                                   ProtocalParam_SerialLockFPModule *param, const CmdSet *request,
                                                   CmdSet *reply) {
    uint32_t rc = sendOutput(handle, context, key, control, param, request);
    if (rc != COSAPI_OK) return rc;
    // The pause separates the write from the start of the read.
    SerialIo::pauseMs(kExchangePauseMs);
    rc = sendInput(handle, context, key, control, param, reply);
    // The second pause follows only a successful read; any failure returns at once.
    if (rc == COSAPI_OK) SerialIo::pauseMs(kExchangePauseMs);
    return rc;
}

// ---- the module-command seam -------------------------------------------------------

uint32_t BaseAPIEx_SerialLockFPModule::transact(void *handle, void *context, const ModuleCall &call,
                                                const CmdCryptParam *crypt, const CmdSet &request, CmdSet &reply) {
    // Each seam call gets a fresh default record. call.control is forwarded, but sendOutput and
    // sendInput do not read it.
    ProtocalParam_SerialLockFPModule param;
    return sendCommand(handle, context, crypt, call.control, &param, &request, &reply);
}

uint32_t BaseAPIEx_SerialLockFPModule::transmit(void *handle, void *context, const ModuleCall &call,
                                                const CmdCryptParam *crypt, const CmdSet &request) {
    ProtocalParam_SerialLockFPModule param;
    return sendOutput(handle, context, crypt, call.control, &param, &request);
}

uint32_t BaseAPIEx_SerialLockFPModule::receive(void *handle, void *context, const ModuleCall &call,
                                               const CmdCryptParam *crypt, CmdSet &reply) {
    ProtocalParam_SerialLockFPModule param;
    return sendInput(handle, context, crypt, call.control, &param, &reply);
}
