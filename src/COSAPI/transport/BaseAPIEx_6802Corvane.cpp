/*
 * Drives one command exchange with the customer token disk. sendCommand frames the request with
 * the CmdProtocal_6802Corvane set up in the constructor and writes it. It then polls sector reads
 * into one reused buffer until a reply carrying the receive tag arrives. That reply's header
 * status and length decide whether to poll again, fail, or unwrap it into the reply set.
 */
#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"

#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/TransportSettings.h"

using disktransport::exchange;
using disktransport::kSectorSize;
using disktransport::roundUpToSector;

BaseAPIEx_6802Corvane::BaseAPIEx_6802Corvane() { m_protocal.reset(new CmdProtocal_6802Corvane); }

BaseAPIEx_6802Corvane::~BaseAPIEx_6802Corvane() = default;

uint32_t BaseAPIEx_6802Corvane::sendOutput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                           ProtocalParam_6802Corvane *, const CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_6802Corvane::sendInput(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                          ProtocalParam_6802Corvane *, CmdSet *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_6802Corvane::sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                            const CmdControlParam *, ProtocalParam_6802Corvane *param,
                                            const CmdSet *request, CmdSet *response) {
    // param is needed by both wrapCmd and unwrapCmd.
    if (!m_protocal || param == nullptr) return COSAPI_ARGUMENTBAD;
    const auto *context = static_cast<const _cosDeviceContext *>(cosctx);

    commutil::SecureBytes buffer(COSAPI_TRANSPORT_BUFFER_SIZE);
    // frameLen enters wrapCmd as the buffer's capacity, and its value afterwards is the length
    // written below.
    size_t frameLen = buffer.size();
    uint32_t rc = m_protocal->wrapCmd(crypt, param, request, buffer.data(), &frameLen);
    if (rc != COSAPI_OK) return rc;
    recordLog(buffer.data(), frameLen);
    rc = exchange(deviceIo, context, DEVIO_MODE_WRITE, buffer.data(), frameLen, nullptr, 0, nullptr);
    if (rc != COSAPI_OK) return rc;

    const unsigned char *tag = ProtocalParam_6802Corvane::m_magic_number_recv;
    // The limit starts after the write, so it bounds only the wait for the answer.
    cosapi::transport::PollTimer timer(cosapi::transport::customerDiskReplyLimitMs());
    for (bool first = true;; first = false) {
        // The first read happens at once; each later read pauses first.
        if (!first) timer.pause();
        if (timer.expired()) return COSAPI_DEV_TIMEOUT;
        size_t got = 0;
        // Each read overwrites the sent frame in the buffer, which is no longer needed.
        rc = exchange(deviceIo, context, DEVIO_MODE_READ, nullptr, 0, buffer.data(), kSectorSize, &got);
        if (rc != COSAPI_OK) return rc;
        if (got < 4 || std::memcmp(buffer.data(), tag, 4) != 0) continue;  // no reply yet
        if (got < CmdProtocal_6802Corvane::kHeaderLength) return COSAPI_RECEIVE_DATA_INVALID;

        const commutil::ByteReader header(buffer.data(), got);
        uint16_t statusWord = 0, length = 0;
        // A header too short for either field fails rather than being read past its end.
        if (!header.be16At(6, statusWord) || !header.be16At(8, length)) return COSAPI_RECEIVE_DATA_INVALID;
        const uint32_t status = CmdProtocal_6802Corvane::statusToCode(statusWord);
        if (status == COSAPI_DEV_BUSY) continue;
        if (status != COSAPI_OK) return status;

        // For example, a length field of 600 gives a frame longer than one 512-byte read, so the
        // frame is read again in whole sectors.
        const size_t frame = CmdProtocal_6802Corvane::kHeaderLength + length;
        if (frame > got) {
            // The device sends the whole reply again from its start.
            rc = exchange(deviceIo, context, DEVIO_MODE_READ, nullptr, 0, buffer.data(),
                          roundUpToSector(frame), &got);
            if (rc != COSAPI_OK) return rc;
        }
        recordLog(buffer.data(), got);
        rc = m_protocal->unwrapCmd(crypt, param, buffer.data(), got, response);
        // A busy answer from unwrapping reads again without resending the command.
        if (rc == COSAPI_DEV_BUSY) continue;
        return rc;
    }
}
