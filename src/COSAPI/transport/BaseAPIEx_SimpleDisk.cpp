/*
 * Implements the simple-disk transport, which moves one command block at a time through
 * disktransport::exchange. sendOutput wraps the request and exchanges it in write mode. sendInput
 * wraps the same set it will fill and exchanges it in read mode for the caller's replyLength
 * bytes. Neither half passes a parameter record to the framing, and the crypt record reaches only
 * wrapCmd and unwrapCmd. sendCommand does not combine the halves.
 */
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/DiskTransportUtil.h"

using disktransport::exchange;

BaseAPIEx_SimpleDisk::BaseAPIEx_SimpleDisk() { m_protocal.reset(new CmdProtocal_SimpleDisk); }

BaseAPIEx_SimpleDisk::~BaseAPIEx_SimpleDisk() = default;

uint32_t BaseAPIEx_SimpleDisk::sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                          const CmdControlParam *, ProtocalParam_SimpleDisk *param,
                                          const CmdSet *request) {
    // param is required even though sendOutput reads nothing from it; wrapCmd receives nullptr in
    // its place.
    if (!m_protocal || param == nullptr || request == nullptr) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes frame(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t frameLen = frame.size();
    uint32_t rc = m_protocal->wrapCmd(crypt, nullptr, request, frame.data(), &frameLen);
    if (rc != COSAPI_OK) return rc;
    // The write-mode exchange still takes a receive buffer; its contents and the received count,
    // passed as nullptr, are discarded.
    commutil::SecureBytes unused(COSAPI_TRANSPORT_BUFFER_SIZE);
    return exchange(deviceIo, static_cast<const _cosDeviceContext *>(cosctx), DEVIO_MODE_WRITE, frame.data(),
                    frameLen, unused.data(), unused.size(), nullptr);
}

uint32_t BaseAPIEx_SimpleDisk::sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                         const CmdControlParam *, ProtocalParam_SimpleDisk *param,
                                         CmdSet *response) {
    if (!m_protocal || param == nullptr) return COSAPI_ARGUMENTBAD;
    // The receive buffer holds 102400 bytes; a larger request is refused
    // before the device is asked.
    if (param->replyLength > COSAPI_TRANSPORT_BUFFER_SIZE) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes frame(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t frameLen = frame.size();
    // The response set is wrapped as the command, so one CmdSet carries both the block that asks
    // and, after unwrapCmd, the answer.
    uint32_t rc = m_protocal->wrapCmd(crypt, nullptr, response, frame.data(), &frameLen);
    if (rc != COSAPI_OK) return rc;
    commutil::SecureBytes reply(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t got = 0;
    // The exchange is told the buffer holds replyLength bytes; got may come back smaller and only
    // that much is unwrapped.
    rc = exchange(deviceIo, static_cast<const _cosDeviceContext *>(cosctx), DEVIO_MODE_READ, frame.data(),
                  frameLen, reply.data(), static_cast<size_t>(param->replyLength), &got);
    if (rc != COSAPI_OK) return rc;
    return m_protocal->unwrapCmd(crypt, nullptr, reply.data(), got, response);
}

uint32_t BaseAPIEx_SimpleDisk::sendCommand(void *, void *, const CmdCryptParam *, const CmdControlParam *,
                                           ProtocalParam_SimpleDisk *, const CmdSet *, CmdSet *) {
    // Callers must use sendOutput and sendInput; no combined exchange exists for this transport.
    return COSAPI_NOT_SUPPORTED;
}
