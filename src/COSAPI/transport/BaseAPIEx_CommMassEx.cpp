/*
 * Drives a CommMassEx disk exchange in three phases, selected by the framing's phase field. Phase
 * 0 writes the wrapped request, phase 1 polls a status reply until the disk is ready, and phase 2
 * reads the announced reply and unwraps it into the response set. sendCommand chains sendOutput
 * and sendInput. Each works on a local copy of the caller's parameter record, so the phase and
 * readLength changes stay private.
 */
#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/TransportSettings.h"

using disktransport::exchange;
using disktransport::roundUpToSector;

namespace {

// Status replies shorter than 16 bytes are refused. Byte 0 is 0 while the disk is busy and 1 once
// the reply is ready; any other value is an error.
constexpr size_t kStatusReplyLength = 16;
constexpr unsigned char kBusy = 0;
constexpr unsigned char kReady = 1;

}  // namespace

BaseAPIEx_CommMassEx::BaseAPIEx_CommMassEx() { m_protocal.reset(new CmdProtocal_CommMassEx); }

BaseAPIEx_CommMassEx::~BaseAPIEx_CommMassEx() = default;

uint32_t BaseAPIEx_CommMassEx::sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                          const CmdControlParam *, const ProtocalParam_CommMassEx *param,
                                          const CmdSet *request) {
    if (!m_protocal || param == nullptr) return COSAPI_ARGUMENTBAD;
    ProtocalParam_CommMassEx local = *param;
    local.phase = 0;
    commutil::SecureBytes buffer(COSAPI_TRANSPORT_BUFFER_SIZE);
    size_t length = buffer.size();
    const uint32_t rc = framing()->wrapCmd(crypt, local, request, buffer.data(), &length);
    if (rc != COSAPI_OK) return rc;
    return exchange(deviceIo, static_cast<const _cosDeviceContext *>(cosctx), DEVIO_MODE_WRITE, buffer.data(),
                    length, nullptr, 0, nullptr);
}

uint32_t BaseAPIEx_CommMassEx::sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                         const CmdControlParam *, const ProtocalParam_CommMassEx *param,
                                         CmdSet *response) {
    if (!m_protocal || param == nullptr) return COSAPI_ARGUMENTBAD;
    const auto *context = static_cast<const _cosDeviceContext *>(cosctx);
    ProtocalParam_CommMassEx local = *param;
    commutil::SecureBytes command(COSAPI_TRANSPORT_BUFFER_SIZE);
    commutil::SecureBytes reply(COSAPI_TRANSPORT_BUFFER_SIZE);

    // Status queries until the disk reports its reply ready.
    cosapi::transport::PollTimer timer(cosapi::transport::commMassExReadyLimitMs());
    size_t status = 0;  // bytes of the last status reply
    for (bool first = true;; first = false) {
        // The first query goes out at once and every later one waits first. The limit is checked
        // before each query, so a disk that stays busy ends with COSAPI_DEV_TIMEOUT.
        if (!first) timer.pause();
        if (timer.expired()) return COSAPI_DEV_TIMEOUT;
        local.phase = 1;
        size_t length = command.size();
        uint32_t rc = framing()->wrapCmd(crypt, local, response, command.data(), &length);
        if (rc != COSAPI_OK) return rc;
        size_t got = 0;
        // The status read asks for readLength bytes as copied from the caller's record.
        rc = exchange(deviceIo, context, DEVIO_MODE_READ, command.data(), length, reply.data(),
                      static_cast<size_t>(local.readLength), &got);
        if (rc != COSAPI_OK) return rc;
        if (got < kStatusReplyLength) return COSAPI_RECEIVE_DATA_INVALID;
        status = got;
        if (reply[0] == kBusy) continue;
        if (reply[0] != kReady) return COSAPI_RECEIVE_DATA_INVALID;
        break;
    }

    // The announced reply, in whole sectors; it must fit the receive buffer.
    uint32_t announced = 0;
    // Bytes 1-4 of the ready status hold the reply length big-endian; for example, 00 00 02 10
    // announces 528 bytes. Rounded up to whole sectors, that length must fit the buffer.
    if (!commutil::ByteReader(reply.data(), status).be32At(1, announced)) return COSAPI_RECEIVE_DATA_INVALID;
    if (roundUpToSector(announced) > COSAPI_TRANSPORT_BUFFER_SIZE) return COSAPI_RECEIVE_DATA_INVALID;
    local.readLength = announced;
    local.phase = 2;
    size_t length = command.size();
    uint32_t rc = framing()->wrapCmd(crypt, local, response, command.data(), &length);
    if (rc != COSAPI_OK) return rc;
    size_t got = 0;
    rc = exchange(deviceIo, context, DEVIO_MODE_READ, command.data(), length, reply.data(),
                  static_cast<size_t>(local.readLength), &got);
    if (rc != COSAPI_OK) return rc;
    // A short read is refused, and only the announced bytes are unwrapped, so anything read beyond
    // them is ignored.
    if (got < announced) return COSAPI_RECEIVE_DATA_INVALID;
    return framing()->unwrapCmd(crypt, local, reply.data(), announced, response);
}

uint32_t BaseAPIEx_CommMassEx::sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
                                           const CmdControlParam *control, const ProtocalParam_CommMassEx *param,
                                           const CmdSet *request, CmdSet *response) {
    const uint32_t rc = sendOutput(deviceIo, cosctx, crypt, control, param, request);
    if (rc != COSAPI_OK) return rc;
    return sendInput(deviceIo, cosctx, crypt, control, param, response);
}
