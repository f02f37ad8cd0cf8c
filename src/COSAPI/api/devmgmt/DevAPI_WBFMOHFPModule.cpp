/*
 * Builds the image-module editions on the match-on-chip base and answers their device-information
 * requests. Each edition's constructor passes its fixed numbers to the shared constructor, which
 * keeps the supported flags and time-out and fills m_infoRules. getDeviceInfo then checks the
 * request against those flags, picks a context through editionContext and hands the rules to
 * readDeviceInfo. The full editions add only their COS type.
 */
#include "COSAPI/api/devmgmt/DevAPI_WBFMOHFPModule.h"

#include "COSAPI/api/devmgmt/DevContext.h"

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"

namespace {

// The MOH160 editions' own wait for device information and start-up.
constexpr uint64_t kMOH160TimeoutMs = 2000;

}  // namespace

// The USB form uses the transport as the module exchange, with the USB time-outs and an empty set
// of repeating commands.
DevAPI_WBFImageModulePure::DevAPI_WBFImageModulePure(BaseAPIEx_WBFKey *transport, unsigned int supported,
                                                     uint32_t enrollCount, uint32_t enrollCountEx,
                                                     bool alwaysSensorId, uint64_t timeoutMs)
    : DevAPI_WBFImageModulePure(static_cast<ModuleExchange *>(transport), supported, enrollCount, enrollCountEx,
                                alwaysSensorId, timeoutMs, kUsbTimeouts, CommandBytes()) {}

DevAPI_WBFImageModulePure::DevAPI_WBFImageModulePure(ModuleExchange *link, unsigned int supported,
                                                     uint32_t enrollCount, uint32_t enrollCountEx,
                                                     bool alwaysSensorId, uint64_t timeoutMs,
                                                     const DevTimeouts &timeouts, const CommandBytes &repeating)
    : DevAPI_WBFMOCFPModulePure(link, 1, timeouts, repeating), m_supported(supported), m_timeoutMs(timeoutMs) {
    // Fixed capacity and fixed counts make readDeviceInfo report these numbers rather than the
    // module's own; the enrolment counts come from each edition's constructor.
    m_infoRules.fixedCapacity = true;
    m_infoRules.fixedCounts = true;
    m_infoRules.enrollCount = enrollCount;
    m_infoRules.enrollCountEx = enrollCountEx;
    m_infoRules.alwaysSensorId = alwaysSensorId;
}

_cosDeviceContext *DevAPI_WBFImageModulePure::editionContext(void *context, _cosDeviceContext &copy,
                                                             uint32_t *rc) const {
    // A time-out of 0 returns the caller's context untouched. Any other value runs the operation
    // on copy, so the caller's own time-out is not changed.
    return cosapi::devmgmt::contextFor(context, m_timeoutMs, copy, rc);
}

uint32_t DevAPI_WBFImageModulePure::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = m_supported;
    return COSAPI_OK;
}

uint32_t DevAPI_WBFImageModulePure::getDeviceInfo(void *handle, void *context, unsigned int flags,
                                                 _COSAPI_DevInfo *info) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int supported = 0;
    // The call is virtual, so an edition that overrides getSupportedDevInfo sets the limit checked
    // below.
    uint32_t rc = getSupportedDevInfo(&supported);
    if (rc != COSAPI_OK) return rc;
    // Any requested bit outside the supported set refuses the whole request. With 0x169818, asking
    // for 0x200000 gives COSAPI_NOT_SUPPORTED, while the G3 value 0x369818 accepts it; flags 0
    // always passes.
    if (flags & ~supported) return COSAPI_NOT_SUPPORTED;
    _cosDeviceContext copy;
    _cosDeviceContext *ctx = editionContext(context, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    return readDeviceInfo(handle, ctx, flags, info, m_infoRules);
}

// The image editions have neither LED nor selective suspend: the interface defaults.
uint32_t DevAPI_WBFImageModulePure::setUSBSelectiveSuspend(void *handle, void *context, size_t idleMilliseconds) {
    // The qualified call goes straight to DevAPI's version and passes over any version that
    // DevAPI_WBFMOCFPModulePure provides.
    return DevAPI::setUSBSelectiveSuspend(handle, context, idleMilliseconds);
}

uint32_t DevAPI_WBFImageModulePure::controlLED(void *handle, void *context, unsigned int led, unsigned int state) {
    return DevAPI::controlLED(handle, context, led, state);
}

// Its non-zero 2000 ms makes device information and initdevice run on a copy of the caller's
// context that carries that time-out.
DevAPI_WBFMOH160FPModulePure::DevAPI_WBFMOH160FPModulePure(BaseAPIEx_WBFKey *transport)
    : DevAPI_WBFImageModulePure(transport, kSupportedDevInfo, 10, 8, false, kMOH160TimeoutMs) {}

DevAPI_WBFMOH96FPModulePure::DevAPI_WBFMOH96FPModulePure(BaseAPIEx_WBFKey *transport)
    : DevAPI_WBFImageModulePure(transport, kSupportedDevInfo, 12, 12, true, 0) {}

DevAPI_WBFMOHFPModulePure::DevAPI_WBFMOHFPModulePure(BaseAPIEx_WBFKey *transport)
    : DevAPI_WBFImageModulePure(transport, kSupportedDevInfo, 16, 15, false, 0) {}

// Here kSupportedDevInfo names this class's own 0x369818, which hides the base value. The counts
// arrive Ex first, but the shared constructor takes the plain count first, and each count is
// narrowed to 32 bits.
DevAPI_WBFMOHG3FPModulePure::DevAPI_WBFMOHG3FPModulePure(BaseAPIEx_WBFKey *transport, uint64_t enrollCountEx,
                                                         uint64_t enrollCount)
    : DevAPI_WBFImageModulePure(transport, kSupportedDevInfo, static_cast<uint32_t>(enrollCount),
                                static_cast<uint32_t>(enrollCountEx), false, 0) {}

DevAPI_WBFMOH160FPModule::DevAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFImageModuleFull(transport, cosType) {}

DevAPI_WBFMOH96FPModule::DevAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFImageModuleFull(transport, cosType) {}

DevAPI_WBFMOHFPModule::DevAPI_WBFMOHFPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFImageModuleFull(transport, cosType) {}

// The counts are forwarded as given, in the Ex-first order that the Pure G3 constructor expects.
DevAPI_WBFMOHG3FPModule::DevAPI_WBFMOHG3FPModule(BaseAPIEx_WBFKey *transport, _COSAPI_COSTYPE cosType,
                                                 uint64_t enrollCountEx, uint64_t enrollCount)
    : DevAPI_WBFImageModuleFull(transport, cosType, enrollCountEx, enrollCount) {}
