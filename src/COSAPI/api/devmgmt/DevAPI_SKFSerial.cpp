/*
 * Builds the serial token's device API without the firmware erase, so clearCOS answers
 * COSAPI_NOT_SUPPORTED.
 */
#include "COSAPI/api/devmgmt/DevAPI_SKFSerial.h"

#include "COSAPI/api/devmgmt/RawModuleCommand.h"

DevAPI_SKFSerial::DevAPI_SKFSerial(BaseAPIEx_SerialFPModule *transport) : SKFTokenDev(transport, false) {}

DevAPI_SKFSerial::~DevAPI_SKFSerial() = default;

// A raw command travels as one APDU inside a module packet. Unlike the base class's plain binary
// stream, it goes under the transport's current channel key.
uint32_t DevAPI_SKFSerial::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                      unsigned char *reply, size_t *replyLength) {
    if (!hasTransport() || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    CmdSet_UKeyBin request;
    uint32_t rc = request.compose(command, length);
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyBin answer;
    rc = answer.resetInData();
    if (rc != COSAPI_OK) return rc;
    // currentKey() is null while the channel is plain, and the packet then travels unencrypted.
    rc = exchange(handle, context, currentKey(), request, answer);
    if (rc != COSAPI_OK) return rc;
    return cosapi::devmgmt::deliverReply(answer, reply, replyLength);
}
