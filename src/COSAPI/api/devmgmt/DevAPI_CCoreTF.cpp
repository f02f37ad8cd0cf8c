/*
 * Device API of the crypto TF card's secure element. Device information and opening go to the
 * shared ccore helpers, and raw commands go to the pass-through template with no channel key.
 */
#include "COSAPI/api/devmgmt/DevAPI_CCoreTF.h"

#include "COSAPI/api/devmgmt/CCoreDevice.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_CCore.h"

DevAPI_CCoreTF::DevAPI_CCoreTF(BaseAPIEx_CCore *transport) : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

DevAPI_CCoreTF::~DevAPI_CCoreTF() = default;

uint32_t DevAPI_CCoreTF::getSupportedDevInfo(unsigned int *mask) {
    return cosapi::devmgmt::ccore::supportedDevInfo(mask);
}

// The transport is checked before the receive parser, so a missing transport is reported when both
// are absent.
uint32_t DevAPI_CCoreTF::getDeviceInfo(void *, void *, unsigned int flags, _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return cosapi::devmgmt::ccore::deviceInfo(*this, flags, info);
}

uint32_t DevAPI_CCoreTF::initdevice(void *, void *, const unsigned char *name, size_t length) {
    return cosapi::devmgmt::ccore::initdevice(m_baseAPI, name, length);
}

// ProtocalParam_CCore selects the card's framing, and the nullptr stands for the absent channel
// key.
uint32_t DevAPI_CCoreTF::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                    unsigned char *answer, size_t *answerLength) {
    return cosapi::devmgmt::rawPassThrough<ProtocalParam_CCore>(m_baseAPI, handle, context, nullptr, command, length,
                                                                answer, answerLength);
}
