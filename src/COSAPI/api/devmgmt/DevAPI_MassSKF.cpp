/*
 * Implements the SKF disks' shared device management over a MassDiskLink. clearCOS and toLoader
 * first check through ready that the link is present and the parser exists, then send one APDU.
 * Their guards are built by clearGuard and loaderGuard. The twins choose the information mask and
 * the answer to a null raw command through the constructor.
 */
#include "COSAPI/api/devmgmt/DevAPI_MassSKF.h"

#include <stdarg.h>

#include "COSAPI/api/disk/MassDiskSettings.h"
#include "COSAPI/transport/CmdSet_APDU.h"

using namespace cosapi::massdisk;

namespace {

constexpr int kLoaderVersion1 = 1;

}  // namespace

DevAPI_MassSKF::DevAPI_MassSKF(MassDiskLink link, unsigned int mask, uint32_t nullCommandCode)
    : m_link(link), m_recvParser(new RecvParser_SKF), m_mask(mask), m_nullCommandCode(nullCommandCode) {}

DevAPI_MassSKF::~DevAPI_MassSKF() = default;

// The link is checked before the parser, so a missing link reports COSAPI_BASEAPI_INVALID even
// when the parser is missing too.
uint32_t DevAPI_MassSKF::ready() const {
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t DevAPI_MassSKF::getSupportedDevInfo(unsigned int *mask) {
    if (!mask) return COSAPI_ARGUMENTBAD;
    *mask = m_mask;
    return COSAPI_OK;
}

uint32_t DevAPI_MassSKF::getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t DevAPI_MassSKF::initdevice(void *, void *, const unsigned char *name, size_t length) {
    // Needs only the link, not the parser.
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    return m_link.initCommunicateMutex(name, length);
}

uint32_t DevAPI_MassSKF::clearCOS(void *handle, void *context, ...) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char guard[kClearGuardLength];
    clearGuard(guard);
    return m_link.apdu(handle, context, SKF_INS_CLEAR_COS, guard, sizeof(guard));
}

uint32_t DevAPI_MassSKF::toLoader(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    (void)va_arg(args, uintptr_t);
    (void)va_arg(args, uintptr_t);
    const int version = va_arg(args, int);
    va_end(args);
    return toLoader(handle, context, version);
}

// ready runs before the version test, so with no link even a bad version answers
// COSAPI_BASEAPI_INVALID.
uint32_t DevAPI_MassSKF::toLoader(void *handle, void *context, int version) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (version != kLoaderVersion1) return COSAPI_ARGUMENTBAD;
    return fpModuleToLoader(handle, context);
}

uint32_t DevAPI_MassSKF::fpModuleToLoader(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char guard[kLoaderGuardLength];
    loaderGuard(guard);
    CmdSet_UKeyEx request;
    request.compose(SKF_DISK_CLA, SKF_INS_TO_LOADER, 0x00, 0x00, guard, sizeof(guard));
    // The request is only written and no reply is read, so the result reflects the write alone.
    return m_link.sendOutput(handle, context, request);
}

uint32_t DevAPI_MassSKF::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                    unsigned char *reply, size_t *replyLength) {
    // A null reply length answers COSAPI_BASEAPI_INVALID and a null command answers the twin's own
    // code; the parser is not required.
    if (!m_link.present() || !replyLength) return COSAPI_BASEAPI_INVALID;
    if (!command) return m_nullCommandCode;
    return m_link.raw(handle, context, command, length, reply, replyLength);
}
