/*
 * Binds the token device management to the 6802Corvane framed link. Every exchange builds a fresh
 * link record, and raw commands are screened before the token layer sends them.
 */
#include "COSAPI/api/devmgmt/DevAPI_6802Corvane.h"

#include "COSAPI/api/devmgmt/CorvaneCommand.h"
#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"
#include "COSAPI/transport/CmdSet_APDU.h"

DevAPI_6802Corvane::DevAPI_6802Corvane(BaseAPIEx_6802Corvane *transport)
    : DevAPI_SKFToken(true), m_baseAPI(transport) {}

DevAPI_6802Corvane::~DevAPI_6802Corvane() = default;

uint32_t DevAPI_6802Corvane::getSupportedDevInfo(unsigned int *mask) {
    if (!mask) return COSAPI_ARGUMENTBAD;
    *mask = 0;
    return COSAPI_OK;
}

uint32_t DevAPI_6802Corvane::getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) {
    return COSAPI_NOT_SUPPORTED;
}

// A missing transport or reply-length pointer fails before any argument check. A null command is
// allowed only with length 0. It is then swapped for a one-byte static, so the token layer never
// receives a null pointer, while the length it is given stays 0.
uint32_t DevAPI_6802Corvane::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                        unsigned char *reply, size_t *replyLength) {
    if (!hasTransport() || !replyLength) return COSAPI_BASEAPI_INVALID;
    if (!command && length != 0) return COSAPI_ARGUMENTBAD;
    static const unsigned char kNothing = 0;
    return DevAPI_SKFToken::rawCommand(handle, context, command ? command : &kNothing, length, reply, replyLength);
}

// The key argument is ignored. A CSPRNG failure returns its code before anything reaches the link.
uint32_t DevAPI_6802Corvane::exchange(void *handle, void *context, const CmdCryptParam *, const CmdSet &request,
                                      CmdSet &reply) {
    ProtocalParam_6802Corvane param;
    const uint32_t rc = cosapi::corvane::prepareParam(param);
    if (rc != COSAPI_OK) return rc;
    return m_baseAPI->sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply);
}

std::unique_ptr<CmdSet_Apdu> DevAPI_6802Corvane::newInfoSet() const { return std::make_unique<CmdSet_UKeyEx>(); }

uint32_t DevAPI_6802Corvane::transportMutex(const unsigned char *name, size_t length) {
    return m_baseAPI->initCommunicateMutex(name, length);
}
