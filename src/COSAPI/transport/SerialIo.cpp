/*
 * Byte-level helpers of the line transports, each going through DeviceIo_SendCmd_Ex with the
 * transfer mode set in the caller's _deviceContext. writeRequest copies the caller's context,
 * wraps the request behind an optional prefix and hands it to writeBytes, and readBytes is the
 * matching read. deliverFrame and wrapByteStream serve the framings' wrapCmd, and pauseMs sleeps
 * on the clock the transport settings hold.
 */
#include "COSAPI/transport/SerialIo.h"

#include <cstring>
#include <memory>
#include <new>

#include <openssl/crypto.h>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/TransportSettings.h"

namespace SerialIo {

uint32_t writeBytes(void *handle, _deviceContext &context, const unsigned char *bytes, size_t n,
                    unsigned char *replyBuffer, size_t replyCapacity) {
    context.mode = DEVIO_MODE_WRITE;
    // The back end gets the capacity through replyLen and may change it, but the value is never
    // read back. Without a reply buffer a null length pointer is passed instead.
    size_t replyLen = replyCapacity;
    const uint32_t rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle *>(handle), &context, bytes, n, replyBuffer,
                                            replyBuffer ? &replyLen : nullptr);
    return rc == DEVIO_OK ? COSAPI_OK : COSCommon_DeviceIoRetConvert(rc);
}

uint32_t readBytes(void *handle, _deviceContext &context, unsigned char *dst, size_t want, size_t *got) {
    *got = 0;
    context.mode = DEVIO_MODE_READ;
    size_t n = want;
    const uint32_t rc = DeviceIo_SendCmd_Ex(static_cast<DeviceIoHandle *>(handle), &context, nullptr, 0, dst, &n);
    if (rc != DEVIO_OK) return COSCommon_DeviceIoRetConvert(rc);
    // A reported count above want is not a valid length of dst, so the reply is refused and *got
    // stays 0.
    if (n > want) return COSAPI_RECEIVE_DATA_INVALID;
    *got = n;
    return COSAPI_OK;
}

uint32_t writeRequest(CmdProtocal *protocal, void *handle, const void *context, const CmdCryptParam *key,
                      ProtocalParam *param, const CmdSet *request, const WriteOptions &options) {
    if (protocal == nullptr || request == nullptr) return COSAPI_ARGUMENTBAD;
    // Capping prefixLen at the buffer size keeps the frame room computed below from wrapping
    // around.
    if (options.prefixLen > COSAPI_TRANSPORT_BUFFER_SIZE || (options.prefixLen != 0 && options.prefix == nullptr))
        return COSAPI_ARGUMENTBAD;
    _deviceContext devctx;
    uint32_t rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext *>(context), &devctx);
    if (rc != COSAPI_OK) return rc;
    devctx.mode = DEVIO_MODE_WRITE;

    commutil::SecureBytes owned;
    unsigned char *packet = options.workBuffer;
    if (packet == nullptr) {
        owned.resize(COSAPI_TRANSPORT_BUFFER_SIZE);
        packet = owned.data();
    }
    // Whatever the back end may leave in it goes with the buffer.
    commutil::SecureBytes reply(options.withReplyBuffer ? COSAPI_TRANSPORT_BUFFER_SIZE : 0);

    // wrapCmd fills only the room after the prefix and stores the frame length back into length.
    // With prefixLen 4 it gets COSAPI_TRANSPORT_BUFFER_SIZE - 4 bytes starting at packet + 4. The
    // prefix is copied in only once the wrap has succeeded.
    size_t length = COSAPI_TRANSPORT_BUFFER_SIZE - options.prefixLen;
    rc = protocal->wrapCmd(key, param, request, packet + options.prefixLen, &length);
    if (rc != COSAPI_OK) return rc;
    if (options.prefixLen != 0) std::memcpy(packet, options.prefix, options.prefixLen);
    rc = writeBytes(handle, devctx, packet, options.prefixLen + length, reply.empty() ? nullptr : reply.data(),
                    reply.size());
    // A plain request may carry a key (a key import): no copy stays behind, neither in
    // freed memory nor in a caller's work buffer kept between requests.
    OPENSSL_cleanse(packet, options.prefixLen + length);
    return rc;
}

void pauseMs(uint64_t ms) {
    // The clock is copied once, so the whole wait runs on the clock installed when it began.
    const cosapi::transport::Clock clock = cosapi::transport::clock();
    constexpr uint64_t kLongest = UINT32_MAX;
    // The clock's pause takes 32 bits, so longer waits go in chunks: 4294967301 ms becomes one
    // pause of 4294967295 ms and then one of 6 ms.
    while (ms > kLongest) {
        clock.pause(clock.context, static_cast<uint32_t>(kLongest));
        ms -= kLongest;
    }
    if (ms != 0) clock.pause(clock.context, static_cast<uint32_t>(ms));
}

uint32_t deliverFrame(const commutil::SecureBytes &frame, unsigned char *out, size_t *outLen) {
    if (outLen == nullptr) return COSAPI_ARGUMENTBAD;
    // A null out is a size query: the length is stored and nothing is copied.
    if (out == nullptr) {
        *outLen = frame.size();
        return COSAPI_OK;
    }
    if (*outLen < frame.size()) return COSAPI_BUFFER_TOO_SMALL;
    // An empty frame skips memcpy, so its data() is never used, and *outLen becomes 0.
    if (!frame.empty()) std::memcpy(out, frame.data(), frame.size());
    *outLen = frame.size();
    return COSAPI_OK;
}

uint32_t wrapByteStream(const CmdSet &set, commutil::SecureBytes &frame) {
    // Only raw-byte sets can go out as a byte stream; any other CmdSet type is refused.
    const auto *raw = dynamic_cast<const CmdSet_RawBytes *>(&set);
    if (raw == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    if (raw->m_dataLen != 0 && raw->m_data == nullptr) return COSAPI_ARGUMENTBAD;
    if (raw->m_dataLen != 0) frame.assign(raw->m_data, raw->m_data + raw->m_dataLen);
    else frame.clear();
    return COSAPI_OK;
}

}  // namespace SerialIo
