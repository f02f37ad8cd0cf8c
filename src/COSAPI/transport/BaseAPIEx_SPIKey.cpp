/*
 * Carries one request and one reply over the SPI bridge. sendOutput frames and writes the request
 * through SerialIo under the write mutex. sendInput hunts byte by byte for the receive header
 * named in the caller's parameter record, then reads a big-endian length field and the body, and
 * hands the whole frame to the framing object to unwrap. The record supplies the header, the
 * length-field width, the poll interval and the read time-out. The transport supplies its two kept
 * buffers and the pause after a good read.
 */
#include "COSAPI/transport/BaseAPIEx_SPIKey.h"

#include <cstring>
#include <new>

#include "COSAPI/transport/SerialIo.h"
#include "COSAPI/transport/TransportSettings.h"

namespace {

constexpr size_t kLongestLengthField = 4;

// After a byte broke a partial header match (the n bytes read so far, the
// breaking one last): keeps the longest tail of them that still starts the
// header at the front of the buffer and returns its length. So a stray byte
// equal to the header's first byte costs no reply.
size_t keepHeaderStart(const std::vector<unsigned char> &header, unsigned char *buffer, size_t n) {
    // Tails are tried from n-1 bytes down to 1; all n bytes can never match, since the last one
    // just failed. Example with header 11 11 22: the bytes 11 11 11 break at the third byte. The
    // tail 11 11 matches the header's start, so 2 is kept, and a following 22 completes the
    // header. With n equal to 1 nothing is tried and 0 is returned.
    for (size_t k = n - 1; k > 0; --k) {
        if (std::memcmp(buffer + n - k, header.data(), k) == 0) {
            std::memmove(buffer, buffer + n - k, k);
            return k;
        }
    }
    return 0;
}

}  // namespace

// Delegates with a delay of 0, so no pause follows a read.
BaseAPIEx_SPIKey::BaseAPIEx_SPIKey() : BaseAPIEx_SPIKey(0) {}

BaseAPIEx_SPIKey::BaseAPIEx_SPIKey(unsigned long delayMs)
    : m_writeBuffer(COSAPI_TRANSPORT_BUFFER_SIZE),
      m_readBuffer(COSAPI_TRANSPORT_BUFFER_SIZE),
      m_delayAfterRead(delayMs) {
    m_protocal.reset(new CmdProtocal_SPIKey());
}

uint32_t BaseAPIEx_SPIKey::sendOutput(void *handle, void *context, const CmdCryptParam *key,
                                      const CmdControlParam *, ProtocalParam_SPIKey *param, const CmdSet *request) {
    std::lock_guard<std::recursive_mutex> lock(m_writeMutex);
    if (!m_protocal) return COSAPI_ARGUMENTBAD;
    SerialIo::WriteOptions options;
    options.workBuffer = m_writeBuffer.data();
    options.withReplyBuffer = false;
    return SerialIo::writeRequest(m_protocal.get(), handle, context, key, param, request, options);
}

uint32_t BaseAPIEx_SPIKey::sendInput(void *handle, void *context, const CmdCryptParam *key,
                                     const CmdControlParam *, ProtocalParam_SPIKey *param, CmdSet *reply) {
    // The time-out counts from the call: waiting for the lock is part of it.
    cosapi::transport::PollTimer timer(param ? param->m_readTimeout : 0);
    std::lock_guard<std::recursive_mutex> lock(m_readMutex);
    if (!m_protocal || param == nullptr) return COSAPI_ARGUMENTBAD;
    _deviceContext devctx;
    uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(context), &devctx);
    if (rc != COSAPI_OK) return rc;
    devctx.mode = DEVIO_MODE_READ;

    const std::vector<unsigned char> &header = param->m_recvHeader;
    const size_t h = header.size();
    const size_t field = param->m_lengthFieldSize;
    if (h == 0 || field == 0 || field > kLongestLengthField || h + field > COSAPI_TRANSPORT_BUFFER_SIZE)
        return COSAPI_ARGUMENTBAD;
    // The reply (a private key, say) does not stay in the kept buffer.
    const commutil::WipeOnExit wipeReply(m_readBuffer);
    unsigned char *buffer = m_readBuffer.data();

    size_t collected = 0;
    for (;;) {
        // A read time-out of 0 turns this check off: the hunt then ends only on a full header or a
        // read error.
        if (param->m_readTimeout != 0 && timer.expired()) return COSAPI_DEV_TIMEOUT;
        // The poll interval is slept only while nothing has matched, so the header's later bytes
        // are read back to back.
        if (collected == 0) SerialIo::pauseMs(param->m_pollInterval);

        size_t got = 0;
        rc = SerialIo::readBytes(handle, devctx, buffer + collected, 1, &got);
        if (rc != COSAPI_OK) return rc;
        // An empty read drops any partial match, so the header must arrive unbroken.
        if (got == 0) {
            collected = 0;
            continue;
        }
        if (buffer[collected] != header[collected]) {
            collected = keepHeaderStart(header, buffer, collected + 1);
            continue;
        }
        if (++collected == h) break;
    }

    size_t got = 0;
    rc = SerialIo::readBytes(handle, devctx, buffer + h, field, &got);
    if (rc != COSAPI_OK) return rc;
    if (got != field) return COSAPI_RECEIVE_DATA_INVALID;
    size_t length = 0;
    // The length field is big-endian: a two-byte field 01 00 gives 256.
    for (size_t i = 0; i < field; ++i) length = (length << 8) | buffer[h + i];
    // h + field was already held within the buffer size, so this subtraction cannot wrap; the body
    // must fit behind the header and the field.
    if (length > COSAPI_TRANSPORT_BUFFER_SIZE - h - field) return COSAPI_RECEIVE_DATA_INVALID;
    if (length != 0) {
        rc = SerialIo::readBytes(handle, devctx, buffer + h + field, length, &got);
        if (rc != COSAPI_OK) return rc;
        if (got != length) return COSAPI_RECEIVE_DATA_INVALID;
    }

    // The framing is given the whole frame, header and length field included.
    rc = m_protocal->unwrapCmd(key, param, buffer, h + field + length, reply);
    if (rc != COSAPI_OK) return rc;
    // The pause runs only after a reply has unwrapped well.
    if (m_delayAfterRead != 0) SerialIo::pauseMs(m_delayAfterRead);
    return COSAPI_OK;
}

uint32_t BaseAPIEx_SPIKey::sendCommand(void *handle, void *context, const CmdCryptParam *key,
                                       const CmdControlParam *, ProtocalParam_SPIKey *param, const CmdSet *request,
                                       CmdSet *reply) {
    // The two halves take their mutexes one after the other, so neither mutex is held between
    // writing and reading.
    const uint32_t rc = sendOutput(handle, context, key, nullptr, param, request);
    if (rc != COSAPI_OK) return rc;
    return sendInput(handle, context, key, nullptr, param, reply);
}
