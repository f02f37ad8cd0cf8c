#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

#include <climits>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommTime.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/COSCommon.h"

namespace {

constexpr unsigned char kTag[4] = {'B', 'R', 'V', 'L'};

std::vector<unsigned char> header(unsigned char kind) {
    std::vector<unsigned char> bytes(kTag, kTag + sizeof kTag);
    bytes.push_back(kind);
    return bytes;
}

void sleepMs(uint64_t milliseconds) {
    if (milliseconds > 0) CommUtil_Sleep(milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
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
    std::vector<unsigned char> chunk;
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

// One read of at most the work buffer, after the interrupt wait when asked.
uint32_t BaseAPIEx_WBFKey::readOne(DeviceIoHandle *handle, _deviceContext &control, unsigned char *buffer,
                                   size_t *length) {
    if (m_waitInterruptBeforeInput) {
        control.mode = DEVIO_MODE_INTERRUPT_READ;
        size_t ignored = COSAPI_TRANSPORT_BUFFER_SIZE;
        const uint32_t r = DeviceIo_SendCmd_Ex(handle, &control, nullptr, 0, buffer, &ignored);
        if (r != DEVIO_OK) return COSCommon_DeviceIoRetConvert(r);
    }
    control.mode = DEVIO_MODE_READ;
    *length = COSAPI_TRANSPORT_BUFFER_SIZE;
    const uint32_t r = DeviceIo_SendCmd_Ex(handle, &control, nullptr, 0, buffer, length);
    return COSCommon_DeviceIoRetConvert(r);
}

// With the read mutex held: one reply, or a chain of chunks put together.
uint32_t BaseAPIEx_WBFKey::readReply(DeviceIoHandle *handle, _deviceContext &control,
                                     std::vector<unsigned char> &buffer, size_t *length) {
    if (!m_cascade) return readOne(handle, control, buffer.data(), length);

    const CascadeConfig &c = m_cascadeConfig;
    std::vector<unsigned char> assembled(c.lastChunkHeader.begin(), c.lastChunkHeader.end());
    assembled.resize(assembled.size() + c.lastChunkLengthBytes, 0);
    for (;;) {
        size_t got = 0;
        const uint32_t r = readOne(handle, control, buffer.data(), &got);
        if (r != COSAPI_OK) return r;
        if (got == 0) return COSAPI_ARGUMENTBAD;
        bool more = false;
        size_t headLength = 0;
        if (startsWith(buffer.data(), got, c.chunkHeader)) {
            more = true;
            headLength = c.chunkHeader.size() + c.chunkLengthBytes;
        } else if (startsWith(buffer.data(), got, c.lastChunkHeader)) {
            headLength = c.lastChunkHeader.size() + c.lastChunkLengthBytes;
        } else {
            return COSAPI_RECEIVE_DATA_INVALID;
        }
        if (got < headLength) return COSAPI_RECEIVE_DATA_INVALID;
        // The whole reply must fit the work buffer: checked before each chunk
        // is added, and the chain is not read further once it would not.
        const size_t data = got - headLength;
        if (data > COSAPI_TRANSPORT_BUFFER_SIZE - assembled.size()) return COSAPI_BUFFER_TOO_SMALL;
        assembled.insert(assembled.end(), buffer.begin() + static_cast<std::ptrdiff_t>(headLength),
                         buffer.begin() + static_cast<std::ptrdiff_t>(got));
        if (!more) break;
    }
    const size_t frameHeader = c.lastChunkHeader.size() + c.lastChunkLengthBytes;
    const size_t body = assembled.size() - frameHeader;
    // A body the length field cannot state would be unframed at a wrong length.
    if (c.lastChunkLengthBytes < sizeof(size_t) && (body >> (8 * c.lastChunkLengthBytes)) != 0)
        return COSAPI_RECEIVE_DATA_INVALID;
    putLength(assembled.data() + c.lastChunkHeader.size(), c.lastChunkLengthBytes, body);
    std::memcpy(buffer.data(), assembled.data(), assembled.size());
    *length = assembled.size();
    return COSAPI_OK;
}

uint32_t BaseAPIEx_WBFKey::sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                      const CmdControlParam *, ProtocalParam_WBFKey *param, const CmdSet *request) {
    if (!m_protocal) return COSAPI_ARGUMENTBAD;
    _deviceContext control;
    uint32_t r = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(cosctx), &control);
    if (r != COSAPI_OK) return r;
    std::vector<unsigned char> frame(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t length = frame.size();
    r = m_protocal->wrapCmd(crypt, param, request, frame.data(), &length);
    if (r != COSAPI_OK) return r;
    {
        std::lock_guard<std::recursive_mutex> writeLock(m_writeMutex);
        r = writeFrame(static_cast<DeviceIoHandle *>(deviceIo), control, frame.data(), length);
        if (r != COSAPI_OK) return r;
        if (param && param->m_delayAfterWrite > 0) sleepMs(static_cast<uint64_t>(param->m_delayAfterWrite));
    }
    sleepMs(m_pause);
    return COSAPI_OK;
}

uint32_t BaseAPIEx_WBFKey::sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                     const CmdControlParam *, ProtocalParam_WBFKey *param, CmdSet *response) {
    if (!m_protocal) return COSAPI_ARGUMENTBAD;
    _deviceContext control;
    uint32_t r = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(cosctx), &control);
    if (r != COSAPI_OK) return r;
    std::vector<unsigned char> reply(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t length = 0;
    {
        std::lock_guard<std::recursive_mutex> readLock(m_readMutex);
        r = readReply(static_cast<DeviceIoHandle *>(deviceIo), control, reply, &length);
        if (r != COSAPI_OK) return r;
    }
    r = m_protocal->unwrapCmd(crypt, param, reply.data(), length, response);
    if (r == COSAPI_OK) sleepMs(m_pause);
    return r;
}

uint32_t BaseAPIEx_WBFKey::sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                       const CmdControlParam *control, ProtocalParam_WBFKey *param,
                                       const CmdSet *request, CmdSet *response) {
    if (!m_protocal) return COSAPI_ARGUMENTBAD;
    _deviceContext check;
    uint32_t r = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(cosctx), &check);
    if (r != COSAPI_OK) return r;
    // A request that cannot be framed fails before the device sees anything.
    std::vector<unsigned char> scratch(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t length = scratch.size();
    r = m_protocal->wrapCmd(crypt, param, request, scratch.data(), &length);
    if (r != COSAPI_OK) return r;

    // A command the device may already have carried out (a PIN try, a
    // written file) is not written a second time: only its read is tried again.
    const bool writeOnce = control != nullptr && control->m_noRepeatAfterWrite;

    // From the first write to the last read no other command of this
    // transport comes between.
    std::lock_guard<std::recursive_mutex> exchange(m_exchangeMutex);
    for (int attempt = 1;; ++attempt) {
        if (attempt == 1 || !writeOnce) {
            r = sendOutput(deviceIo, cosctx, crypt, control, param, request);
            if (r != COSAPI_OK) return r;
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
