#include "COSAPI/api/devmgmt/WBFRawCommand.h"

#include <cstring>

#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"

namespace cosapi {
namespace devmgmt {

uint32_t deliverReply(const CmdSet &response, unsigned char *reply, size_t *replyLength) {
    if (!replyLength) return COSAPI_ARGUMENTBAD;
    if (!reply) {
        *replyLength = response.m_inLen;
        return COSAPI_OK;
    }
    if (*replyLength < response.m_inLen) return COSAPI_BUFFER_TOO_SMALL;
    if (response.m_inLen != 0) std::memcpy(reply, response.m_inData.get(), response.m_inLen);
    *replyLength = response.m_inLen;
    return COSAPI_OK;
}

uint32_t wbfRawCommand(BaseAPIEx_WBFKey *transport, void *handle, void *context, RawEncoding encoding,
                       const unsigned char *command, size_t length, unsigned char *reply, size_t *replyLength) {
    if (!transport || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    CmdSet_SModuleBin packet;
    CmdSet_BinStream stream;
    CmdSet_RawBytes &request = encoding == RawEncoding::ModulePacket ? static_cast<CmdSet_RawBytes &>(packet) : stream;
    uint32_t rc = request.compose(command, length);
    if (rc != COSAPI_OK) return rc;

    // The reply is read back in a set of the request's encoding.
    CmdSet_SModuleBin packetReply;
    CmdSet_BinStream streamReply;
    CmdSet &response = encoding == RawEncoding::ModulePacket ? static_cast<CmdSet &>(packetReply) : streamReply;
    rc = response.resetInData();
    if (rc != COSAPI_OK) return rc;
    ProtocalParam_WBFKey param;
    rc = transport->sendCommand(handle, context, nullptr, nullptr, &param, &request, &response);
    if (rc != COSAPI_OK) return rc;
    return deliverReply(response, reply, replyLength);
}

uint32_t wbfRawCommandOfType(BaseAPIEx_WBFKey *transport, void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                             const unsigned char *command, size_t length, unsigned char *reply, size_t *replyLength) {
    if (!transport || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    RawEncoding encoding;
    if (type == COSAPI_CMDSET_TYPE_SMODULE)
        encoding = RawEncoding::ModulePacket;
    else if (type == COSAPI_CMDSET_TYPE_BINSTREAM)
        encoding = RawEncoding::BinStream;
    else
        return COSAPI_NOT_SUPPORTED;
    return wbfRawCommand(transport, handle, context, encoding, command, length, reply, replyLength);
}

RawCommandArgs rawCommandArgs(va_list args) {
    RawCommandArgs out;
    out.command = va_arg(args, const unsigned char *);
    out.length = va_arg(args, size_t);
    out.reply = va_arg(args, unsigned char *);
    out.replyLength = va_arg(args, size_t *);
    return out;
}


}  // namespace devmgmt
}  // namespace cosapi
