/*
 * Carries out the secure-disk operations through a VendorDiskLink wrapped around the caller's
 * transport. initdevice opens the communication mutex before authenticating, so the authentication
 * exchanges already run under it. writeSN and the raw pass-through reuse the base class's sector
 * and exchange helpers on the same link.
 */
#include "COSAPI/api/devmgmt/DevAPI_SafeDisk.h"

#include <cstdarg>

#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/CmdSet_APDU.h"

DevAPI_SafeDisk::DevAPI_SafeDisk(BaseAPIEx_SafeDisk *transport)
    : DevAPI_HostAuthDisk(cosapi::disk::VendorDiskLink(transport), true, kSupportedDevInfo) {}

DevAPI_SafeDisk::~DevAPI_SafeDisk() = default;

// Refuses whatever the arguments, before the link is touched.
uint32_t DevAPI_SafeDisk::formatDevice(void *, void *, unsigned char, const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t DevAPI_SafeDisk::initdevice(void *handle, void *context, const unsigned char *name, size_t length) {
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    // A failure to open the mutex ends the call before any authentication exchange.
    const uint32_t rc = m_link.initCommunicateMutex(name, length);
    if (rc != COSAPI_OK) return rc;
    return externalAuth(handle, context, kOpenKeyNumber);
}

// The qualified call goes straight to DevAPI's version, not the direct base's.
uint32_t DevAPI_SafeDisk::uninitdevice(void *handle, void *context) { return DevAPI::uninitdevice(handle, context); }

uint32_t DevAPI_SafeDisk::writeSN(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    // dataArgs takes the serial pointer and its length from the list, and va_end runs before the
    // exchange.
    const cosapi::diskdev::DataArgs a = cosapi::diskdev::dataArgs(args);
    va_end(args);
    return writeSN(handle, context, a.data, a.length);
}

uint32_t DevAPI_SafeDisk::writeSN(void *handle, void *context, const unsigned char *serial, size_t length) {
    return writeSerialSector(handle, context, serial, length);
}

uint32_t DevAPI_SafeDisk::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                       const unsigned char *command, size_t length, unsigned char *reply,
                                       size_t *replyLength) {
    if (!m_link.present() || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    if (type != COSAPI_CMDSET_TYPE_UKEYBIN) return COSAPI_NOT_SUPPORTED;
    CmdSet_UKeyBin request;
    uint32_t rc = request.compose(command, length);
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyBin response;
    CmdControlParam wait;
    // Sets the control flag for this exchange only; the null passed before it leaves out the
    // channel key.
    wait.m_waitWhileIdle = 1;
    rc = m_link.exchange(handle, context, nullptr, &wait, request, response);
    if (rc != COSAPI_OK) return rc;
    // deliverReply copies the answer into reply, or only reports its length when reply is null.
    return cosapi::devmgmt::deliverReply(response, reply, replyLength);
}
