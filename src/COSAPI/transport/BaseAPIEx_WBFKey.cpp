#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

#include <climits>
#include <cstring>
#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommTime.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/TransportSettings.h"

namespace {

constexpr unsigned char kTag[4] = {'B', 'R', 'V', 'L'};

std::vector<unsigned char> header(unsigned char kind) {
    std::vector<unsigned char> bytes(kTag, kTag + sizeof kTag);
    bytes.push_back(kind);
    return bytes;
}

bool startsWith(const unsigned char *bytes, size_t length, const std::vector<unsigned char> &prefix) {
    return length >= prefix.size() && std::memcmp(bytes, prefix.data(), prefix.size()) == 0;
}

void putLength(unsigned char *at, size_t width, size_t value) {
    for (size_t i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
}

}  // namespace

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey() : BaseAPIEx_WBFKey(0) {}

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey(unsigned long pause) : m_pause(pause) {
    m_protocal.reset(new CmdProtocal_WBFKey);
    m_cascadeConfig.chunkHeader = header(0xC1);
    m_cascadeConfig.lastChunkHeader = header(0xC0);
}

BaseAPIEx_WBFKey::~BaseAPIEx_WBFKey() = default;

// With the write mutex held: the frame in one write, or as chunks.
uint32_t BaseAPIEx_WBFKey::writeFrame(DeviceIoHandle *handle, _deviceContext &control, const unsigned char *frame,
                                      size_t length) {
    control.mode = DEVIO_MODE_WRITE;
    if (!m_cascade)
        return COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(handle, &control, frame, length, nullptr, nullptr));

    const CascadeConfig &c = m_cascadeConfig;
    const size_t frameHeader = c.lastChunkHeader.size() + c.lastChunkLengthBytes;
    if (length < frameHeader) return COSAPI_ARGUMENTBAD;
    const unsigned char *rest = frame + frameHeader;
    size_t restLength = length - frameHeader;
    commutil::SecureBytes chunk;
    do {
        const bool last = restLength <= c.chunkSize;
        const size_t take = last ? restLength : c.chunkSize;
        const std::vector<unsigned char> &head = last ? c.lastChunkHeader : c.chunkHeader;
        const size_t width = last ? c.lastChunkLengthBytes : c.chunkLengthBytes;
        chunk.assign(head.begin(), head.end());
        chunk.resize(head.size() + width);
        putLength(chunk.data() + head.size(), width, take);
        chunk.insert(chunk.end(), rest, rest + take);
        const uint32_t r = DeviceIo_SendCmd_Ex(handle, &control, chunk.data(), chunk.size(), nullptr, nullptr);
        if (r != DEVIO_OK) return COSCommon_DeviceIoRetConvert(r);
        rest += take;
        restLength -= take;
    } while (restLength > 0);
    return COSAPI_OK;
}

// One read of at most the reply buffer, after the interrupt wait when asked.
uint32_t BaseAPIEx_WBFKey::readOne(DeviceIoHandle *handle, _deviceContext &control, unsigned char *buffer,
                                   size_t *length) {
    if (m_waitInterruptBeforeInput) {
        control.mode = DEVIO_MODE_INTERRUPT_READ;
        size_t ignored = COSAPI_TRANSPORT_BUFFER_SIZE;
        const uint32_t r = DeviceIo_SendCmd_Ex(handle, &control, nullptr, 0, buffer, &ignored);
        noteReplyBytes(ignored);
        if (r != DEVIO_OK) return COSCommon_DeviceIoRetConvert(r);
    }
    control.mode = DEVIO_MODE_READ;
    *length = COSAPI_TRANSPORT_BUFFER_SIZE;
    const uint32_t r = DeviceIo_SendCmd_Ex(handle, &control, nullptr, 0, buffer, length);
    noteReplyBytes(*length);
    return COSCommon_DeviceIoRetConvert(r);
}

// With the read mutex held: how far into the reply buffer a read may have written.
void BaseAPIEx_WBFKey::noteReplyBytes(size_t length) {
    const size_t held = length < COSAPI_TRANSPORT_BUFFER_SIZE ? length : COSAPI_TRANSPORT_BUFFER_SIZE;
    if (held > m_replyHeld) m_replyHeld = held;
}

// With the read mutex held: one reply, or a chain of chunks put together,
// in the reply buffer (COSAPI_TRANSPORT_BUFFER_SIZE bytes).
uint32_t BaseAPIEx_WBFKey::readReply(DeviceIoHandle *handle, _deviceContext &control, unsigned char *buffer,
                                     size_t *length) {
    if (!m_cascade) return readOne(handle, control, buffer, length);

    const CascadeConfig &c = m_cascadeConfig;
    commutil::SecureBytes assembled(c.lastChunkHeader.data(), c.lastChunkHeader.size());
    assembled.resize(assembled.size() + c.lastChunkLengthBytes, 0);
    for (;;) {
        size_t got = 0;
        const uint32_t r = readOne(handle, control, buffer, &got);
        if (r != COSAPI_OK) return r;
        if (got == 0) return COSAPI_ARGUMENTBAD;
        bool more = false;
        size_t headLength = 0;
        if (startsWith(buffer, got, c.chunkHeader)) {
            more = true;
            headLength = c.chunkHeader.size() + c.chunkLengthBytes;
        } else if (startsWith(buffer, got, c.lastChunkHeader)) {
            headLength = c.lastChunkHeader.size() + c.lastChunkLengthBytes;
        } else {
            return COSAPI_RECEIVE_DATA_INVALID;
        }
        if (got < headLength) return COSAPI_RECEIVE_DATA_INVALID;
        // The whole reply must fit the reply buffer: checked before each chunk
        // is added, and the chain is not read further once it would not.
        const size_t data = got - headLength;
        if (data > COSAPI_TRANSPORT_BUFFER_SIZE - assembled.size()) return COSAPI_BUFFER_TOO_SMALL;
        assembled.insert(assembled.end(), buffer + headLength, buffer + got);
        if (!more) break;
    }
    const size_t frameHeader = c.lastChunkHeader.size() + c.lastChunkLengthBytes;
    const size_t body = assembled.size() - frameHeader;
    // A body the length field cannot state would be unframed at a wrong length.
    if (c.lastChunkLengthBytes < sizeof(size_t) && (body >> (8 * c.lastChunkLengthBytes)) != 0)
        return COSAPI_RECEIVE_DATA_INVALID;
    putLength(assembled.data() + c.lastChunkHeader.size(), c.lastChunkLengthBytes, body);
    std::memcpy(buffer, assembled.data(), assembled.size());
    *length = assembled.size();
    return COSAPI_OK;
}

// Takes the write mutex: the frame written, then the parameter record's delay.
uint32_t BaseAPIEx_WBFKey::writeRequest(DeviceIoHandle *handle, _deviceContext &control,
                                        const commutil::SecureBytes &frame, const ProtocalParam_WBFKey *param) {
    std::lock_guard<std::recursive_mutex> writeLock(m_writeMutex);
    const uint32_t r = writeFrame(handle, control, frame.data(), frame.size());
    if (r != COSAPI_OK) return r;
    if (param && param->m_delayAfterWrite > 0) pauseMs(static_cast<uint64_t>(param->m_delayAfterWrite));
    return COSAPI_OK;
}

// Takes the read mutex: one reply read into the reply buffer and unframed
// into the response set; the buffer is wiped before the mutex is let go.
uint32_t BaseAPIEx_WBFKey::readResponse(DeviceIoHandle *handle, _deviceContext &control, const CmdCryptParam *crypt,
                                        ProtocalParam_WBFKey *param, CmdSet *response) {
    std::lock_guard<std::recursive_mutex> readLock(m_readMutex);
    // Zeroed once, so that the buffer never holds more than the wiped-out replies did.
    if (m_replyBuffer.empty()) m_replyBuffer.resize(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t length = 0;
    uint32_t r = readReply(handle, control, m_replyBuffer.data(), &length);
    noteReplyBytes(length);
    if (r == COSAPI_OK) r = m_protocal->unwrapCmd(crypt, param, m_replyBuffer.data(), length, response);
    if (m_replyHeld != 0) OPENSSL_cleanse(m_replyBuffer.data(), m_replyHeld);
    m_replyHeld = 0;
    return r;
}

void BaseAPIEx_WBFKey::pauseMs(uint64_t milliseconds) {
    if (milliseconds > 0 && cosapi::transport::exchangePauses())
        CommUtil_Sleep(milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
}

uint32_t BaseAPIEx_WBFKey::sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                      const CmdControlParam *, ProtocalParam_WBFKey *param, const CmdSet *request) {
    if (!m_protocal) return COSAPI_ARGUMENTBAD;
    _deviceContext control;
    uint32_t r = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(cosctx), &control);
    if (r != COSAPI_OK) return r;
    {
        // The lone write's frame buffer is the write mutex's.
        std::lock_guard<std::recursive_mutex> writeLock(m_writeMutex);
        const commutil::WipeOnExit wipeFrame(m_outputFrame);
        r = framing()->wrapFrame(crypt, param, request, m_outputFrame);
        if (r != COSAPI_OK) return r;
        r = writeRequest(static_cast<DeviceIoHandle *>(deviceIo), control, m_outputFrame, param);
        if (r != COSAPI_OK) return r;
    }
    pauseMs(m_pause);
    return COSAPI_OK;
}

uint32_t BaseAPIEx_WBFKey::sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                     const CmdControlParam *, ProtocalParam_WBFKey *param, CmdSet *response) {
    if (!m_protocal) return COSAPI_ARGUMENTBAD;
    _deviceContext control;
    uint32_t r = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(cosctx), &control);
    if (r != COSAPI_OK) return r;
    r = readResponse(static_cast<DeviceIoHandle *>(deviceIo), control, crypt, param, response);
    if (r == COSAPI_OK) pauseMs(m_pause);
    return r;
}

uint32_t BaseAPIEx_WBFKey::sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                       const CmdControlParam *control, ProtocalParam_WBFKey *param,
                                       const CmdSet *request, CmdSet *response) {
    if (!m_protocal) return COSAPI_ARGUMENTBAD;
    _deviceContext check;
    uint32_t r = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(cosctx), &check);
    if (r != COSAPI_OK) return r;

    // A command the device may already have carried out (a PIN try, a
    // written file) is not written a second time: only its read is tried again.
    const bool writeOnce = control != nullptr && control->m_noRepeatAfterWrite;

    // From the first write to the last read no other command of this
    // transport comes between; the exchange's frame buffer is its mutex's.
    std::lock_guard<std::recursive_mutex> exchange(m_exchangeMutex);
    const commutil::WipeOnExit wipeFrame(m_exchangeFrame);
    // Framed once: a request that cannot be framed fails before the device
    // sees anything, and every try writes the same bytes.
    r = framing()->wrapFrame(crypt, param, request, m_exchangeFrame);
    if (r != COSAPI_OK) return r;
    for (int attempt = 1;; ++attempt) {
        if (attempt == 1 || !writeOnce) {
            _deviceContext write;
            r = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(cosctx), &write);
            if (r != COSAPI_OK) return r;
            r = writeRequest(static_cast<DeviceIoHandle *>(deviceIo), write, m_exchangeFrame, param);
            if (r != COSAPI_OK) return r;
            pauseMs(m_pause);
        }
        // The USB transport has reopened the device when a read failed, so
        // the next try writes the whole request again (or, written once,
        // only reads) on a fresh handle.
        r = sendInput(deviceIo, cosctx, crypt, control, param, response);
        if (r != COSAPI_COMMUNICATE_FAIL || attempt >= kMaxTries) return r;
    }
}

// ---- the module-command seam -------------------------------------------------------

uint32_t BaseAPIEx_WBFKey::transact(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                                    const CmdSet &request, CmdSet &reply) {
    ProtocalParam_WBFKey param;
    return sendCommand(handle, context, crypt, call.control, &param, &request, &reply);
}

uint32_t BaseAPIEx_WBFKey::transmit(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                                    const CmdSet &request) {
    ProtocalParam_WBFKey param;
    return sendOutput(handle, context, crypt, call.control, &param, &request);
}

uint32_t BaseAPIEx_WBFKey::receive(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                                   CmdSet &reply) {
    ProtocalParam_WBFKey param;
    return sendInput(handle, context, crypt, call.control, &param, &reply);
}
