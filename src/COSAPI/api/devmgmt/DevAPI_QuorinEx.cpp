/*
 * Device management of the QuorinEx disks over a MassDiskLink: device information, entering PC
 * mode, a challenge and raw binary streams. Every exchange goes through m_link. ready() lets an
 * operation through only when both the link and the owned RecvParser_QuorinEx are present.
 * initdevice takes the link's named lock and then enters PC mode, so a failed lock means no
 * PC-mode command is sent.
 */
#include "COSAPI/api/devmgmt/DevAPI_QuorinEx.h"

#include <cstring>

#include "COSAPI/transport/CmdSet.h"

using namespace cosapi::massdisk;

DevAPI_QuorinEx::DevAPI_QuorinEx(MassDiskLink link) : m_link(link), m_recvParser(new RecvParser_QuorinEx) {}

DevAPI_QuorinEx::~DevAPI_QuorinEx() = default;

// The link is tested first, so a missing link reports COSAPI_BASEAPI_INVALID even when the parser
// is missing too.
uint32_t DevAPI_QuorinEx::ready() const {
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t DevAPI_QuorinEx::getSupportedDevInfo(unsigned int *mask) {
    if (!mask) return COSAPI_ARGUMENTBAD;
    *mask = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_QuorinEx::getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int mask = 0;
    // This is a virtual call, so an override in a derived class changes which flags pass. For
    // example, flags 0x1 gives 0x1 & ~0x129800 = 0x1, so the answer is COSAPI_NOT_SUPPORTED and
    // nothing is sent.
    rc = getSupportedDevInfo(&mask);
    if (rc != COSAPI_OK) return rc;
    if ((flags & ~mask) != 0) return COSAPI_NOT_SUPPORTED;

    // The version is the only field that needs an exchange, and it runs first. If it fails, none
    // of the constant fields below are written.
    if (flags & COSAPI_DEVINFO_VERSION) {
        CmdSet_QuorinEx reply;
        rc = m_link.quorin(handle, context, QUORIN_EX_CMD_GET_VERSION, 0x00, 0x00, reply);
        if (rc != COSAPI_OK) return rc;
        rc = storeVersionText(reply, info);
        if (rc != COSAPI_OK) return rc;
    }
    // These fields are fixed values; the disk is not asked for them.
    if (flags & COSAPI_DEVINFO_CAPACITY) info->ulCapacity = kCapacity;
    if (flags & COSAPI_DEVINFO_FIRSTINDEX) info->ulFirstIndex = kFirstIndex;
    if (flags & COSAPI_DEVINFO_ENROLLCOUNT) info->ulEnrollCount = kEnrollPresses;
    if (flags & COSAPI_DEVINFO_ENROLLCOUNTEX) info->ulEnrollCountEx = kEnrollPresses;
    return COSAPI_OK;
}

// Only the link is checked here; enter_pc_mode then runs ready(), which also needs the parser.
uint32_t DevAPI_QuorinEx::initdevice(void *handle, void *context, const unsigned char *name, size_t length) {
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    const uint32_t rc = m_link.initCommunicateMutex(name, length);
    if (rc != COSAPI_OK) return rc;
    return enter_pc_mode(handle, context);
}

uint32_t DevAPI_QuorinEx::enter_pc_mode(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CmdSet_QuorinEx reply;
    // The reply's payload is discarded; only the returned code matters.
    return m_link.quorin(handle, context, QUORIN_EX_CMD_PC_MODE, 0x00, 0x00, reply);
}

uint32_t DevAPI_QuorinEx::getChallenge(void *handle, void *context, unsigned char *buffer, size_t *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!buffer || !length) return COSAPI_ARGUMENTBAD;
    CmdSet_QuorinEx reply;
    rc = m_link.quorin(handle, context, QUORIN_EX_CMD_GET_CHALLENGE, 0x00, 0x00, reply);
    if (rc != COSAPI_OK) return rc;
    // The exchange has already happened when this check runs, so a too-small buffer still uses up
    // one challenge. For example, *length 8 with a 16-byte reply gives COSAPI_BUFFER_TOO_SMALL,
    // and *length stays 8.
    if (*length < reply.m_inLen) return COSAPI_BUFFER_TOO_SMALL;
    // The copy is skipped for an empty reply.
    if (reply.m_inLen != 0) std::memcpy(buffer, reply.m_inData.get(), reply.m_inLen);
    *length = reply.m_inLen;
    return COSAPI_OK;
}

uint32_t DevAPI_QuorinEx::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                       const unsigned char *command, size_t length, unsigned char *reply,
                                       size_t *replyLength) {
    // A missing link and a null command or length pointer all give COSAPI_BASEAPI_INVALID, not
    // COSAPI_ARGUMENTBAD. These checks run before the set type is looked at.
    if (!m_link.present() || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    if (type != COSAPI_CMDSET_TYPE_BINSTREAM) return COSAPI_NOT_SUPPORTED;
    return m_link.raw(handle, context, command, length, reply, replyLength);
}
