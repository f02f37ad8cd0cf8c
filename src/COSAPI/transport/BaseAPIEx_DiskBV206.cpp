/*
 * Carries a BV206 disk exchange. sendOutput wraps the request, pads it with zeros to whole sectors
 * and writes it. sendInput reads single sectors until one starts with the receive tag, works out
 * the whole frame from its head, and rereads when the frame is longer than what arrived.
 * sendCommand runs the two in order, and the parameter record is passed to the framing as given.
 */
#include "COSAPI/transport/BaseAPIEx_DiskBV206.h"

#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/TransportSettings.h"

using disktransport::exchange;
using disktransport::kSectorSize;
using disktransport::roundUpToSector;

namespace {

constexpr size_t kHead = CmdProtocal_DiskBV206::kFrameHead;

// A reply counts as tagged only when it holds at least a full frame head and its first five bytes
// equal the receive tag.
bool startsWithTag(const commutil::SecureBytes &bytes, size_t got) {
    return got >= kHead && std::memcmp(bytes.data(), ProtocalParam_DiskBV206::m_magic_number_recv, 5) == 0;
}

// The whole frame a tagged reply announces: its head and the body length at bytes 5-6.
bool announcedFrame(const commutil::SecureBytes &bytes, size_t got, size_t *frame) {
    // ByteReader fails when bytes 5-6 lie beyond got. For example, a body of 00 40 gives a frame
    // of kHead + 64 bytes.
    uint16_t body = 0;
    if (!commutil::ByteReader(bytes.data(), got).be16At(5, body)) return false;
    *frame = kHead + body;
    return true;
}

}  // namespace

BaseAPIEx_DiskBV206::BaseAPIEx_DiskBV206() { m_protocal.reset(new CmdProtocal_DiskBV206); }

BaseAPIEx_DiskBV206::~BaseAPIEx_DiskBV206() = default;

uint32_t BaseAPIEx_DiskBV206::sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                         const CmdControlParam *, ProtocalParam_DiskBV206 *param,
                                         const CmdSet *request) {
    if (!m_protocal || param == nullptr) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes buffer(COSAPI_TRANSPORT_BUFFER_SIZE);
    // A frame may carry keys in clear (token commands that hand over a key).
    size_t length = buffer.size();
    const uint32_t rc = m_protocal->wrapCmd(crypt, param, request, buffer.data(), &length);
    if (rc != COSAPI_OK) return rc;
    // Padding may push the frame past the buffer even when wrapCmd fitted, hence the second length
    // check. The zero fill keeps stale buffer bytes out of the padding.
    const size_t padded = roundUpToSector(length);
    if (padded > buffer.size()) return COSAPI_DATA_LEN_ERROR;
    std::memset(buffer.data() + length, 0, padded - length);
    return exchange(deviceIo, static_cast<const _cosDeviceContext *>(cosctx), DEVIO_MODE_WRITE, buffer.data(),
                    padded, nullptr, 0, nullptr);
}

uint32_t BaseAPIEx_DiskBV206::sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                        const CmdControlParam *, ProtocalParam_DiskBV206 *param, CmdSet *response) {
    if (!m_protocal || param == nullptr) return COSAPI_ARGUMENTBAD;
    const auto *context = static_cast<const _cosDeviceContext *>(cosctx);
    commutil::SecureBytes reply(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t got = 0;

    cosapi::transport::PollTimer timer(cosapi::transport::diskBV206FrameLimitMs());
    for (bool first = true;; first = false) {
        // Reads go out without command bytes. Each later read waits first, and the frame limit is
        // checked before each read.
        if (!first) timer.pause();
        if (timer.expired()) return COSAPI_DEV_TIMEOUT;
        const uint32_t rc = exchange(deviceIo, context, DEVIO_MODE_READ, nullptr, 0, reply.data(), kSectorSize,
                                     &got);
        if (rc != COSAPI_OK) return rc;
        if (startsWithTag(reply, got)) break;
    }

    size_t frame = 0;
    if (!announcedFrame(reply, got, &frame)) return COSAPI_RECEIVE_DATA_INVALID;
    // The reread asks for the frame rounded up to whole sectors, and it must again start with the
    // tag and hold the full frame it announces.
    if (frame > got) {
        // The disk sends the whole frame again from its start.
        const uint32_t rc = exchange(deviceIo, context, DEVIO_MODE_READ, nullptr, 0, reply.data(),
                                     roundUpToSector(frame), &got);
        if (rc != COSAPI_OK) return rc;
        if (!startsWithTag(reply, got) || !announcedFrame(reply, got, &frame)) return COSAPI_RECEIVE_DATA_INVALID;
        if (frame > got) return COSAPI_RECEIVE_DATA_INVALID;
    }
    // Only the frame's bytes are unwrapped, leaving the sector padding out.
    return m_protocal->unwrapCmd(crypt, param, reply.data(), frame, response);
}

uint32_t BaseAPIEx_DiskBV206::sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                          const CmdControlParam *control, ProtocalParam_DiskBV206 *param,
                                          const CmdSet *request, CmdSet *response) {
    const uint32_t rc = sendOutput(deviceIo, cosctx, crypt, control, param, request);
    if (rc != COSAPI_OK) return rc;
    return sendInput(deviceIo, cosctx, crypt, control, param, response);
}
