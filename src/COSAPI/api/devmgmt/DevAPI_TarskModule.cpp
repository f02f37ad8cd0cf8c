/*
 * Adapts the USB match-on-chip module classes to the Tarsk transport through
 * DevAPI_TarskModuleBinding. The loader command is written but never read back. The Pure class
 * reports no device information, while the full class reports a fixed mask.
 */
#include "COSAPI/api/devmgmt/DevAPI_TarskModule.h"

#include "COSAPI/transport/BaseAPIEx_TarskModule.h"

namespace {

// The to-loader command is only written: the module restarts into its loader.
constexpr uint8_t kWriteOnlyToLoader = 0;

}  // namespace

// ---- DevAPI_TarskModulePure ----------------------------------------------------------------

DevAPI_TarskModulePure::DevAPI_TarskModulePure(BaseAPIEx_TarskModule *transport)
    : DevAPI_TarskModuleBinding(transport, kWriteOnlyToLoader, kTarskTimeouts) {}

DevAPI_TarskModulePure::~DevAPI_TarskModulePure() = default;

// Only the mask is written; a null pointer is rejected before that.
uint32_t DevAPI_TarskModulePure::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = 0;
    return COSAPI_OK;
}

// Refused for any flags, even 0, and no argument is checked.
uint32_t DevAPI_TarskModulePure::getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t DevAPI_TarskModulePure::toLoader(void *handle, void *context, ...) {
    // Uses the interface's default, not the binding's write-only loader switch.
    return DevAPI::toLoader(handle, context);
}

// ---- DevAPI_TarskModule ---------------------------------------------------------------------

DevAPI_TarskModule::DevAPI_TarskModule(BaseAPIEx_TarskModule *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_TarskModuleBinding(transport, cosType, kWriteOnlyToLoader, kTarskTimeouts, CommandBytes()) {
    // Cleared in the body, after the binding has been constructed, because the binding's
    // constructor takes no such argument.
    m_channelKeyByFeature = false;
}

DevAPI_TarskModule::~DevAPI_TarskModule() = default;

uint32_t DevAPI_TarskModule::getSupportedDevInfo(unsigned int *flags) {
    // Unlike the Pure class, this reports the nonzero kSupportedDevInfo mask.
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}
