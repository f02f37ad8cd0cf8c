/*
 * Implements the lock-module family over either transport. The template DevAPI_LockModule turns
 * toLoader, clearCOS and the subclasses' own requests into one command package each through
 * lockCommand, which composes the package, writes it, reads one reply and maps the reply. Raw
 * commands go straight to the pass-through helpers instead. The to-loader guard comes from the
 * virtual toLoaderGuard, so a subclass can change the guard without touching the exchange. Both
 * template bindings are instantiated here to match the header's extern declarations.
 */
#include "COSAPI/api/devmgmt/DevAPI_LockModule.h"

#include <cstdarg>
#include <cstring>

#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/api/devmgmt/DevContext.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/RecvParser.h"

namespace {

// Every command package composed in this file goes to this address; no other address is used.
constexpr unsigned char kModuleAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr unsigned char kToLoader = 0xFE;
constexpr unsigned char kClearFirmware = 0x1A;
constexpr unsigned char kClearWhat = 0x01;
constexpr unsigned char kSwitchBaudRate = 0x0E;
constexpr unsigned char kBaudRateParameter = 0x04;
constexpr unsigned char kReadVersion = 0xFB;
constexpr uint64_t kToLoaderTimeoutMs = 1000;
constexpr uint64_t kBaudRateTimeoutMs = 800;
constexpr uint64_t kVersionTimeoutMs = 1000;
// The baud-rate byte is the rate divided by this unit, rounded down: 115200 gives 12 and 57600
// gives 6.
constexpr unsigned int kBaudRateUnit = 9600;
// One byte of szVersion is kept for the terminating zero, so a version payload may fill all the
// rest but no more.
constexpr size_t kVersionMaxLength = sizeof(_COSAPI_DevInfo::szVersion) - 1;

// The toLoader mode of loader protocol version 1.
constexpr int kModeVersion1 = 1;

}  // namespace

// ---- DevAPI_LockModule ------------------------------------------------------------------

template <class Transport, class Param>
DevAPI_LockModule<Transport, Param>::DevAPI_LockModule(Transport *transport, _COSAPI_CMDSET_TYPE packageType)
    : m_baseAPI(transport), m_packageType(packageType) {}

template <class Transport, class Param>
DevAPI_LockModule<Transport, Param>::~DevAPI_LockModule() = default;

// Reports an empty mask; the USB and first serial modules keep this, and only SerialLock2FPModule
// overrides it.
template <class Transport, class Param>
uint32_t DevAPI_LockModule<Transport, Param>::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = 0;
    return COSAPI_OK;
}

// Refuses every request without looking at any argument, so even a null info answers
// COSAPI_NOT_SUPPORTED.
template <class Transport, class Param>
uint32_t DevAPI_LockModule<Transport, Param>::getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) {
    return COSAPI_NOT_SUPPORTED;
}

template <class Transport, class Param>
uint32_t DevAPI_LockModule<Transport, Param>::toLoader(void *handle, void *context, ...) {
    va_list args;
    // The two leading values are read and dropped only to reach the mode, so callers must still
    // pass them before the int.
    va_start(args, context);
    (void)va_arg(args, uintptr_t);
    (void)va_arg(args, uintptr_t);
    const int mode = va_arg(args, int);
    va_end(args);
    // Any mode but 1 returns before the transport is touched, so nothing is sent.
    if (mode != kModeVersion1) return COSAPI_ARGUMENTBAD;
    return fpModuleToLoader(handle, context);
}

template <class Transport, class Param>
uint32_t DevAPI_LockModule<Transport, Param>::clearCOS(void *handle, void *context, ...) {
    return clearUserCOS(handle, context);
}

template <class Transport, class Param>
void DevAPI_LockModule<Transport, Param>::toLoaderGuard(unsigned char *guard) const {
    cosapi::devmgmt::lockToLoaderGuard(guard);
}

template <class Transport, class Param>
uint32_t DevAPI_LockModule<Transport, Param>::lockCommand(void *handle, void *context, uint64_t timeoutMs,
                                                          unsigned char command, const unsigned char *data,
                                                          size_t length, CmdSet_LockModule &reply) {
    // copy lives on this frame, so the context pointer contextFor returns may refer to it for the
    // whole write and read.
    _cosDeviceContext copy;
    uint32_t rc = COSAPI_OK;
    _cosDeviceContext *ctx = cosapi::devmgmt::contextFor(context, timeoutMs, copy, &rc);
    // Each failing step (context, compose, write, read) returns at once; reply may then hold part
    // of an answer, so callers use it only after COSAPI_OK.
    if (rc != COSAPI_OK) return rc;
    CmdSet_LockModule request;
    rc = request.compose_package(CmdSet_LockModule::PACKAGE_TYPE_COMMAND, kModuleAddress, command, data, length);
    if (rc != COSAPI_OK) return rc;
    // The active channel parameters are fetched once and serve both the write and the matching
    // read.
    const CmdCryptParam *crypt = m_baseAPI->activeCryptParam();
    Param writeParam;
    rc = m_baseAPI->sendOutput(handle, ctx, crypt, nullptr, &writeParam, &request);
    if (rc != COSAPI_OK) return rc;
    Param readParam;
    rc = m_baseAPI->sendInput(handle, ctx, crypt, nullptr, &readParam, &reply);
    if (rc != COSAPI_OK) return rc;
    // Only an acknowledge package is accepted; its m_cmd is then turned into the COSAPI result by
    // receiveData2COSRet.
    if (reply.m_packageType != CmdSet_LockModule::PACKAGE_TYPE_ACK) return COSAPI_RECEIVE_DATA_INVALID;
    return RecvParser_LockModule::receiveData2COSRet(reply.m_cmd);
}

template <class Transport, class Param>
uint32_t DevAPI_LockModule<Transport, Param>::fpModuleToLoader(void *handle, void *context) {
    // The transport is checked before the guard is built, so a missing transport sends nothing.
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    unsigned char guard[cosapi::devmgmt::kLockToLoaderGuardLength];
    // This call is virtual: SerialLock2FPModule substitutes the version-1 guard, and the other
    // bindings use the lock modules' own.
    toLoaderGuard(guard);
    CmdSet_LockModule reply;
    // The fixed 1000 ms time-out applies whatever the caller's context carries.
    return lockCommand(handle, context, kToLoaderTimeoutMs, kToLoader, guard, sizeof guard, reply);
}

template <class Transport, class Param>
uint32_t DevAPI_LockModule<Transport, Param>::clearUserCOS(void *handle, void *context) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    CmdSet_LockModule reply;
    // A time-out of 0 goes to contextFor, unlike the fixed time-outs of the other commands; the
    // data is the single byte 0x01.
    return lockCommand(handle, context, 0, kClearFirmware, &kClearWhat, 1, reply);
}

template <class Transport, class Param>
uint32_t DevAPI_LockModule<Transport, Param>::rawCommand(void *handle, void *context, const unsigned char *command,
                                                         size_t length, unsigned char *reply, size_t *replyLength) {
    // Uses the binding's own package type, so the caller's bytes go out as a prebuilt package.
    return rawCommandEx(handle, context, m_packageType, command, length, reply, replyLength);
}

template <class Transport, class Param>
uint32_t DevAPI_LockModule<Transport, Param>::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                                           const unsigned char *command, size_t length,
                                                           unsigned char *reply, size_t *replyLength) {
    using cosapi::devmgmt::rawPassThrough;
    // A null transport, command or reply length all answer COSAPI_BASEAPI_INVALID rather than
    // COSAPI_ARGUMENTBAD; reply itself is passed on unchecked.
    if (!m_baseAPI || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    // The binding's package type wraps the bytes in CmdSet_LockModuleBin, and the raw-stream type
    // uses the helper's default set. Any other type, including the other binding's package type,
    // is refused.
    if (type == m_packageType)
        return rawPassThrough<Param, CmdSet_LockModuleBin>(m_baseAPI, handle, context, nullptr, command, length,
                                                           reply, replyLength);
    if (type == COSAPI_CMDSET_TYPE_BINSTREAM)
        return rawPassThrough<Param>(m_baseAPI, handle, context, nullptr, command, length, reply, replyLength);
    return COSAPI_NOT_SUPPORTED;
}

// Explicit instantiations that back the header's extern template declarations.
template class DevAPI_LockModule<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>;
template class DevAPI_LockModule<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule>;

// ---- the lock modules -------------------------------------------------------------------

DevAPI_USBLockModule::DevAPI_USBLockModule(BaseAPIEx_WBFKey *transport)
    : DevAPI_LockModule(transport, COSAPI_CMDSET_TYPE_LOCKMODULEBIN) {}

DevAPI_USBLockModule::~DevAPI_USBLockModule() = default;

DevAPI_SerialLockFPModule::DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule *transport)
    : DevAPI_LockModule(transport, COSAPI_CMDSET_TYPE_SMODULE) {}

DevAPI_SerialLockFPModule::~DevAPI_SerialLockFPModule() = default;

uint32_t DevAPI_SerialLockFPModule::switchSerialParameter(void *handle, void *context, unsigned int baudRate,
                                                          unsigned char, unsigned char, unsigned char,
                                                          unsigned char) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // The range is checked before anything is sent: 9600 and 115200 pass, while 4800 or 230400
    // answer COSAPI_ARGUMENTBAD.
    if (baudRate < kLowestBaudRate || baudRate > kHighestBaudRate) return COSAPI_ARGUMENTBAD;
    // The division rounds down, so 20000 sends 2, the same byte as 19200. The largest rate sends
    // 12, so the cast never truncates.
    const unsigned char data[2] = {kBaudRateParameter, static_cast<unsigned char>(baudRate / kBaudRateUnit)};
    CmdSet_LockModule reply;
    return lockCommand(handle, context, kBaudRateTimeoutMs, kSwitchBaudRate, data, sizeof data, reply);
}

DevAPI_SerialLock2FPModule::DevAPI_SerialLock2FPModule(BaseAPIEx_SerialLockFPModule *transport)
    : DevAPI_LockModule(transport, COSAPI_CMDSET_TYPE_SMODULE) {}

DevAPI_SerialLock2FPModule::~DevAPI_SerialLock2FPModule() = default;

uint32_t DevAPI_SerialLock2FPModule::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_SerialLock2FPModule::getDeviceInfo(void *handle, void *context, unsigned int flags,
                                                   _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!info) return COSAPI_ARGUMENTBAD;
    // Unsupported bits fail before any exchange; a request without the version flag then succeeds
    // with info untouched.
    if (flags & ~kSupportedDevInfo) return COSAPI_NOT_SUPPORTED;
    if (!(flags & COSAPI_DEVINFO_VERSION)) return COSAPI_OK;
    CmdSet_LockModule reply;
    const uint32_t rc = lockCommand(handle, context, kVersionTimeoutMs, kReadVersion, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    const size_t length = reply.m_ownedData.size();
    // A 127-byte payload fills szVersion up to the last byte, which takes the zero; 128 bytes are
    // refused with nothing copied.
    if (length > kVersionMaxLength) return COSAPI_RECEIVE_DATA_INVALID;
    // An empty payload skips the copy and leaves an empty string.
    if (length) std::memcpy(info->szVersion, reply.m_ownedData.data(), length);
    info->szVersion[length] = '\0';
    return COSAPI_OK;
}

uint32_t DevAPI_SerialLock2FPModule::clearCOS(void *handle, void *context, ...) {
    // Calls the interface's default rather than clearUserCOS, so this class sends no 0x1A package.
    return DevAPI::clearCOS(handle, context);
}

void DevAPI_SerialLock2FPModule::toLoaderGuard(unsigned char *guard) const {
    // The version-1 guard replaces the lock modules' own for fpModuleToLoader.
    cosapi::devmgmt::toLoaderGuard(1, guard);
}
