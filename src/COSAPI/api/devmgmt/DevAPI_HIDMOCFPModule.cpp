/*
 * Binds the match-on-chip module classes to the HID key transport by giving
 * DevAPI_HIDModuleBinding all-zero time-outs and an always-awaited to-loader reply. The Pure class
 * reports an empty information mask, makes the named lock through the transport, and routes loader
 * switching and erasing to DevAPI's defaults. The full class adds a start-up pause and its own
 * information mask.
 */
#include "COSAPI/api/devmgmt/DevAPI_HIDMOCFPModule.h"

#include "COSAPI/transport/BaseAPIEx_HIDKey.h"

namespace {

// The to-loader command always waits for the module's answer.
constexpr uint8_t kAwaitToLoaderReply = 1;

}  // namespace

// ---- DevAPI_HIDMOCFPModulePure ------------------------------------------------------------

DevAPI_HIDMOCFPModulePure::DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey *transport)
    : DevAPI_HIDModuleBinding(transport, kAwaitToLoaderReply, kHidTimeouts) {}

DevAPI_HIDMOCFPModulePure::~DevAPI_HIDMOCFPModulePure() = default;

uint32_t DevAPI_HIDMOCFPModulePure::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = 0;
    return COSAPI_OK;
}

// Refuses every request, including flags 0, which matches the empty mask reported above.
uint32_t DevAPI_HIDMOCFPModulePure::getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t DevAPI_HIDMOCFPModulePure::initdevice(void *, void *, const unsigned char *name, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    // The lock is created on the transport's inner link rather than on the binding itself.
    return m_baseAPI->transport().initCommunicateMutex(name, length);
}

uint32_t DevAPI_HIDMOCFPModulePure::toLoader(void *handle, void *context, ...) {
    // The qualified call bypasses the module family's override and reaches DevAPI's own toLoader.
    // The variadic arguments are not forwarded.
    return DevAPI::toLoader(handle, context);
}

uint32_t DevAPI_HIDMOCFPModulePure::clearCOS(void *handle, void *context, ...) {
    return DevAPI::clearCOS(handle, context);
}

// ---- DevAPI_HIDMOCFPModule ----------------------------------------------------------------

DevAPI_HIDMOCFPModule::DevAPI_HIDMOCFPModule(BaseAPIEx_HIDKey *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_HIDModuleBinding(transport, cosType, kAwaitToLoaderReply, kHidTimeouts, CommandBytes()) {
    // Overwrites the pause after the base constructor has run; it is the wait before the IV
    // request.
    m_sessionPauseMs = kStartUpPauseMs;
}

DevAPI_HIDMOCFPModule::~DevAPI_HIDMOCFPModule() = default;

uint32_t DevAPI_HIDMOCFPModule::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}
