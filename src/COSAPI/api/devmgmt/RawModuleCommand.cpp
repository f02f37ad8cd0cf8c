/*
 * Passes a caller's bytes to a module unchanged and copies the raw reply back. The request and
 * reply sets are built as the same kind, chosen by the encoding. The reply set is reset before the
 * exchange, and deliverReply applies the length-query and buffer-size rule.
 */
#include "COSAPI/api/devmgmt/RawModuleCommand.h"

#include <cstring>

#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/ModuleExchange.h"

namespace cosapi {
namespace devmgmt {

uint32_t deliverReply(const CmdSet &response, unsigned char *reply, size_t *replyLength) {
    if (!replyLength) return COSAPI_ARGUMENTBAD;
    if (!reply) {
        *replyLength = response.m_inLen;
        return COSAPI_OK;
    }
    // On a short buffer the function returns before writing, so *replyLength keeps the caller's
    // size and no bytes are copied.
    if (*replyLength < response.m_inLen) return COSAPI_BUFFER_TOO_SMALL;
    if (response.m_inLen != 0) std::memcpy(reply, response.m_inData.get(), response.m_inLen);
    *replyLength = response.m_inLen;
    return COSAPI_OK;
}

uint32_t rawModuleCommand(ModuleExchange *link, void *handle, void *context, RawEncoding encoding,
                          const unsigned char *command, size_t length, unsigned char *reply, size_t *replyLength) {
    if (!link || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    CmdSet_SModuleBin packet;
    CmdSet_BinStream stream;
    // Any encoding other than ModulePacket takes the bin-stream set.
    CmdSet_RawBytes &request = encoding == RawEncoding::ModulePacket ? static_cast<CmdSet_RawBytes &>(packet) : stream;
    uint32_t rc = request.compose(command, length);
    if (rc != COSAPI_OK) return rc;

    // The reply is read back in a set of the request's encoding.
    CmdSet_SModuleBin packetReply;
    CmdSet_BinStream streamReply;
    CmdSet &response = encoding == RawEncoding::ModulePacket ? static_cast<CmdSet &>(packetReply) : streamReply;
    // A failure preparing the reply set ends the call before anything is sent.
    rc = response.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = link->exchangeSets(handle, context, ModuleCall::asIs().plainChannel(), request, response);
    if (rc != COSAPI_OK) return rc;
    return deliverReply(response, reply, replyLength);
}

uint32_t rawModuleCommandOfType(ModuleExchange *link, void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                const unsigned char *command, size_t length, unsigned char *reply,
                                size_t *replyLength) {
    if (!link || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    RawEncoding encoding;
    // Only these two set types map to an encoding. The pointer checks run first, so a null
    // argument answers COSAPI_BASEAPI_INVALID even for an unsupported type.
    if (type == COSAPI_CMDSET_TYPE_SMODULE)
        encoding = RawEncoding::ModulePacket;
    else if (type == COSAPI_CMDSET_TYPE_BINSTREAM)
        encoding = RawEncoding::BinStream;
    else
        return COSAPI_NOT_SUPPORTED;
    return rawModuleCommand(link, handle, context, encoding, command, length, reply, replyLength);
}

}  // namespace devmgmt
}  // namespace cosapi
