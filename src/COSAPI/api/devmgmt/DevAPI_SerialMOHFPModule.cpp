/*
 * Implements device management for three groups of serial modules: the host-matching serial module
 * built on the match-on-chip class, the MOH80 and MOHG3 bindings of the image-module classes, and
 * the simple serial pass-through. DevAPI_SerialMOHFPModule's start-up first calibrates the line
 * and then runs the match-on-chip start-up. Its format and key import bypass the match-on-chip
 * versions and call the DevAPI interface's own. MOH80 and MOHG3 feed their device-information
 * mask, enrolment counts, time-outs and command bytes into DevAPI_WBFImageModulePure and leave the
 * work to that class and its full template. The simple module accepts raw byte streams only.
 */
#include "COSAPI/api/devmgmt/DevAPI_SerialMOHFPModule.h"

#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

// ---- MOH ----------------------------------------------------------------------------

DevAPI_SerialMOHFPModulePure::DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule *transport)
    : DevAPI_SerialMOCFPModulePure(transport) {}

DevAPI_SerialMOHFPModulePure::~DevAPI_SerialMOHFPModulePure() = default;

// Calls the DevAPI interface's version directly, so the match-on-chip Pure class's own loader
// switch is never reached; the variadic arguments are not read.
uint32_t DevAPI_SerialMOHFPModulePure::toLoader(void *handle, void *context, ...) {
    return DevAPI::toLoader(handle, context);
}

DevAPI_SerialMOHFPModule::DevAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_SerialMOCFPModule(transport, cosType, kMOHTimeouts, infoRules()) {}

// Static because it is called in the constructor's initializer list, before any member of this
// object exists. Both fixed flags are set, so the counts come from these constants (16 and 15)
// rather than from the module.
auto DevAPI_SerialMOHFPModule::infoRules() -> DevInfoRules {
    DevInfoRules rules;
    rules.fixedCapacity = true;
    rules.fixedCounts = true;
    rules.enrollCount = kEnrollCount;
    rules.enrollCountEx = kEnrollCountEx;
    return rules;
}

DevAPI_SerialMOHFPModule::~DevAPI_SerialMOHFPModule() = default;

uint32_t DevAPI_SerialMOHFPModule::initdevice(void *handle, void *context, const unsigned char *name,
                                              size_t length) {
    // Both pointers are checked here as well as in the base start-up, so a missing transport or
    // parser fails before any calibration traffic is sent.
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // Calibration must succeed first; any code other than COSAPI_OK is returned as it stands, and
    // the match-on-chip start-up never runs.
    const uint32_t rc = calibrate_communication(handle, context);
    if (rc != COSAPI_OK) return rc;
    return DevAPI_SerialMOCFPModule::initdevice(handle, context, name, length);
}

uint32_t DevAPI_SerialMOHFPModule::formatDevice(void *handle, void *context, unsigned char kind,
                                                const unsigned char *data, size_t length) {
    // Skips DevAPI_SerialMOCFPModule's format and uses the DevAPI interface's version instead.
    return DevAPI::formatDevice(handle, context, kind, data, length);
}

uint32_t DevAPI_SerialMOHFPModule::importCommCryptKey(void *handle, void *context, const unsigned char *key,
                                                      size_t length) {
    // Like the format, this skips the match-on-chip class and takes the interface's default key
    // import.
    return DevAPI::importCommCryptKey(handle, context, key, length);
}

uint32_t DevAPI_SerialMOHFPModule::calibrate_communication(void *handle, void *context) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // The returned code is the exchange's own, with kCalibrationTimeoutMs (800) handed to
    // sendCalibration.
    return sendCalibration(handle, context, kCalibrationTimeoutMs);
}

// ---- MOH80 ----------------------------------------------------------------------------

DevAPI_SerialMOH80FPModulePure::DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule *transport)
    : DevAPI_WBFImageModulePure(transport, kSupportedDevInfo, 16, 16, false, 0, kMOH80Timeouts, CommandBytes()) {}

DevAPI_SerialMOH80FPModulePure::~DevAPI_SerialMOH80FPModulePure() = default;

void DevAPI_SerialMOH80FPModulePure::clearGuard(unsigned char *block) const {
    // The block's contents come entirely from the settings helper; this class adds nothing to it.
    cosapi::devmgmt::moh80ClearGuardBlock(block);
}

DevAPI_SerialMOH80FPModule::DevAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFImageModuleFull(transport, cosType) {}

// ---- MOHG3 ----------------------------------------------------------------------------

DevAPI_SerialMOHG3FPModulePure::DevAPI_SerialMOHG3FPModulePure(BaseAPIEx_SerialFPModule *transport,
                                                               uint64_t enrollCountEx, uint64_t enrollCount)
    : DevAPI_WBFImageModulePure(transport, kSupportedDevInfo, static_cast<uint32_t>(enrollCount),
                                static_cast<uint32_t>(enrollCountEx), false, kInfoTimeoutMs,
                                DevAPI_SerialMOH80FPModulePure::kMOH80Timeouts, CommandBytes()) {}

DevAPI_SerialMOHG3FPModulePure::~DevAPI_SerialMOHG3FPModulePure() = default;

DevAPI_SerialMOHG3FPModule::DevAPI_SerialMOHG3FPModule(BaseAPIEx_SerialFPModule *transport, _COSAPI_COSTYPE cosType,
                                                       uint64_t enrollCountEx, uint64_t enrollCount)
    : DevAPI_WBFImageModuleFull(transport, cosType, enrollCountEx, enrollCount) {}

uint32_t DevAPI_SerialMOHG3FPModule::initdevice(void *handle, void *context, const unsigned char *name,
                                                size_t length) {
    // Same pointer checks as the MOH class, but no calibration step comes before the channel
    // start.
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // The untyped context is cast to the device context that startChannel expects, and the COS
    // type given at construction is passed on.
    return startChannel(handle, static_cast<_cosDeviceContext *>(context), name, length, cosType(), false);
}

// ---- the simple serial module --------------------------------------------------------

DevAPI_SerialSimple::DevAPI_SerialSimple(BaseAPIEx_SerialSimple *transport) : DevAPI_PassThrough(transport) {}

DevAPI_SerialSimple::~DevAPI_SerialSimple() = default;

// The mask argument is neither read nor written, so a null pointer gets the same answer.
uint32_t DevAPI_SerialSimple::getSupportedDevInfo(unsigned int *) { return COSAPI_NOT_SUPPORTED; }

uint32_t DevAPI_SerialSimple::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                           const unsigned char *command, size_t length, unsigned char *reply,
                                           size_t *replyLength) {
    // A missing transport, command or reply-length pointer all give COSAPI_BASEAPI_INVALID, not an
    // argument error.
    if (!m_baseAPI || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    if (type != COSAPI_CMDSET_TYPE_BINSTREAM) return COSAPI_NOT_SUPPORTED;
    // The caller's current *replyLength is passed as the limit for the read, so it must hold the
    // reply buffer's size on entry.
    return cosapi::devmgmt::rawPassThrough<ProtocalParam_SerialSimple>(m_baseAPI, handle, context, nullptr, command,
                                                                        length, reply, replyLength, *replyLength);
}
