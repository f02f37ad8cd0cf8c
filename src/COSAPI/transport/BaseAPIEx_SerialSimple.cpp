/*
 * Implements three serial transports that share a write path and differ only in how a reply is
 * read. beginRead prepares each read: it checks the framing and reply set, copies the caller's
 * context in read mode and sizes the work buffer. The 6801 loader reads a four-byte head and the
 * count it announces. The simple modules make one read for the reply set's receive length. The DPL
 * loader reads byte by byte up to a line feed. Each sendCommand is a write followed directly by a
 * read, with no pause or retry.
 */
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"

#include <algorithm>
#include <memory>
#include <new>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

// Context copy and receive buffer of one read.
struct ReadSetup {
    // Copy of the caller's context, set to read mode, so the caller's record is never changed.
    _deviceContext devctx;
    // Work buffer that receives the reply, sized by beginRead.
    commutil::SecureBytes buffer;
};

// Shared start of each sendInput. On any non-OK result the caller must return it without reading.
uint32_t beginRead(CmdProtocal *protocal, const CmdSet *reply, void *context, ReadSetup &setup) {
    if (protocal == nullptr || reply == nullptr) return COSAPI_ARGUMENTBAD;
    const uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(context), &setup.devctx);
    if (rc != COSAPI_OK) return rc;
    setup.devctx.mode = DEVIO_MODE_READ;
    // Every read gets a COSAPI_TRANSPORT_BUFFER_SIZE work buffer, whatever the reply is expected
    // to be.
    setup.buffer.resize(COSAPI_TRANSPORT_BUFFER_SIZE);
    return COSAPI_OK;
}

// Head length of a 6801 reply: bytes 2 and 3 hold the big-endian count of bytes that follow.
constexpr size_t k6801Head = 4;

}  // namespace

// ---- 6801 loader --------------------------------------------------------------

BaseAPIEx_Serial6801::BaseAPIEx_Serial6801() { m_protocal.reset(new CmdProtocal_Serial6801()); }

uint32_t BaseAPIEx_Serial6801::sendOutput(void *handle, void *context, const CmdCryptParam *key,
                                          const CmdControlParam *, ProtocalParam_Serial6801 *param,
                                          const CmdSet *request) {
    return SerialIo::writeRequest(m_protocal.get(), handle, context, key, param, request, SerialIo::WriteOptions());
}

uint32_t BaseAPIEx_Serial6801::sendInput(void *handle, void *context, const CmdCryptParam *key,
                                         const CmdControlParam *, ProtocalParam_Serial6801 *param, CmdSet *reply) {
    ReadSetup setup;
    uint32_t rc = beginRead(m_protocal.get(), reply, context, setup);
    if (rc != COSAPI_OK) return rc;
    unsigned char *buffer = setup.buffer.data();

    size_t head = 0;
    // A head shorter than four bytes is not an error here; it is unwrapped as received.
    rc = SerialIo::readBytes(handle, setup.devctx, buffer, k6801Head, &head);
    if (rc != COSAPI_OK) return rc;
    size_t body = 0;
    if (head == k6801Head) {
        // Big-endian: buffer[2]=0x01 and buffer[3]=0x00 announce 256 more bytes, read from offset
        // 4.
        const size_t announced = (static_cast<size_t>(buffer[2]) << 8) | buffer[3];
        // A zero count reads nothing more, so only the four head bytes are unwrapped.
        if (announced != 0) {
            rc = SerialIo::readBytes(handle, setup.devctx, buffer + k6801Head, announced, &body);
            if (rc != COSAPI_OK) return rc;
        }
    }
    // What arrived is handed over, whatever the head announced.
    return m_protocal->unwrapCmd(key, param, buffer, head + body, reply);
}

uint32_t BaseAPIEx_Serial6801::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                           const CmdControlParam *control, ProtocalParam_Serial6801 *param,
                                           const CmdSet *request, CmdSet *reply) {
    // Write and read follow each other with no pause, unlike the lock-module transport.
    const uint32_t rc = sendOutput(handle, context, key, control, param, request);
    if (rc != COSAPI_OK) return rc;
    return sendInput(handle, context, key, control, param, reply);
}

// ---- simple serial modules --------------------------------------------------------

BaseAPIEx_SerialSimple::BaseAPIEx_SerialSimple() { m_protocal.reset(new CmdProtocal_SerialSimple()); }

uint32_t BaseAPIEx_SerialSimple::sendOutput(void *handle, void *context, const CmdCryptParam *key,
                                            const CmdControlParam *, ProtocalParam_SerialSimple *param,
                                            const CmdSet *request) {
    return SerialIo::writeRequest(m_protocal.get(), handle, context, key, param, request, SerialIo::WriteOptions());
}

uint32_t BaseAPIEx_SerialSimple::sendInput(void *handle, void *context, const CmdCryptParam *key,
                                           const CmdControlParam *, ProtocalParam_SerialSimple *param,
                                           CmdSet *reply) {
    ReadSetup setup;
    uint32_t rc = beginRead(m_protocal.get(), reply, context, setup);
    if (rc != COSAPI_OK) return rc;
    // The reply set's receive length asks for the count; the work buffer caps it.
    const size_t want = std::min(reply->m_inLen, COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t got = 0;
    // With m_inLen 16, up to 16 bytes are read in one call. got may come back smaller and is
    // unwrapped as it is.
    rc = SerialIo::readBytes(handle, setup.devctx, setup.buffer.data(), want, &got);
    if (rc != COSAPI_OK) return rc;
    return m_protocal->unwrapCmd(key, param, setup.buffer.data(), got, reply);
}

uint32_t BaseAPIEx_SerialSimple::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                             const CmdControlParam *control, ProtocalParam_SerialSimple *param,
                                             const CmdSet *request, CmdSet *reply) {
    const uint32_t rc = sendOutput(handle, context, key, control, param, request);
    if (rc != COSAPI_OK) return rc;
    return sendInput(handle, context, key, control, param, reply);
}

// ---- DPL loader -----------------------------------------------------------------

BaseAPIEx_SerialDPL::BaseAPIEx_SerialDPL() { m_protocal.reset(new CmdProtocal_SerialDPL()); }

uint32_t BaseAPIEx_SerialDPL::sendOutput(void *handle, void *context, const CmdCryptParam *key,
                                         const CmdControlParam *, ProtocalParam_SerialDPL *param,
                                         const CmdSet *request) {
    return SerialIo::writeRequest(m_protocal.get(), handle, context, key, param, request, SerialIo::WriteOptions());
}

uint32_t BaseAPIEx_SerialDPL::sendInput(void *handle, void *context, const CmdCryptParam *key,
                                        const CmdControlParam *, ProtocalParam_SerialDPL *param, CmdSet *reply) {
    ReadSetup setup;
    uint32_t rc = beginRead(m_protocal.get(), reply, context, setup);
    if (rc != COSAPI_OK) return rc;
    unsigned char *buffer = setup.buffer.data();
    // A single-byte read per step lets the loop stop exactly at the line feed without reading past
    // it.
    for (size_t n = 0; n < COSAPI_TRANSPORT_BUFFER_SIZE; ++n) {
        size_t got = 0;
        rc = SerialIo::readBytes(handle, setup.devctx, buffer + n, 1, &got);
        if (rc != COSAPI_OK) return rc;
        // A read that returns OK with no byte means the line stayed silent within the context's
        // time-out.
        if (got == 0) return COSAPI_DEV_TIMEOUT;
        // The line feed is kept in the frame: for the bytes 'O' 'K' '\r' '\n', n is 3 and 4 bytes
        // are unwrapped.
        if (buffer[n] == 0x0A) return m_protocal->unwrapCmd(key, param, buffer, n + 1, reply);
    }
    // Reached only when every buffer slot was filled and none held a line feed.
    return COSAPI_RECEIVE_DATA_INVALID;
}

uint32_t BaseAPIEx_SerialDPL::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                          const CmdControlParam *control, ProtocalParam_SerialDPL *param,
                                          const CmdSet *request, CmdSet *reply) {
    const uint32_t rc = sendOutput(handle, context, key, control, param, request);
    if (rc != COSAPI_OK) return rc;
    return sendInput(handle, context, key, control, param, reply);
}
