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

uint32_t DevAPI_TarskModulePure::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = 0;
    return COSAPI_OK;
}

uint32_t DevAPI_TarskModulePure::getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t DevAPI_TarskModulePure::toLoader(void *handle, void *context, ...) {
    return DevAPI::toLoader(handle, context);
}

// ---- DevAPI_TarskModule ---------------------------------------------------------------------

DevAPI_TarskModule::DevAPI_TarskModule(BaseAPIEx_TarskModule *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_TarskModuleBinding(transport, cosType, kWriteOnlyToLoader, kTarskTimeouts, CommandBytes()) {
    m_refuseUnheldKey = true;
}

DevAPI_TarskModule::~DevAPI_TarskModule() = default;

uint32_t DevAPI_TarskModule::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_TarskModule::setCommCryptKey(void *handle, void *context, const unsigned char *key, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (key && length != 0) {
        // The channel record holds at most its buffer; the module must not
        // take a key the host could not use.
        if (length > CmdCryptParam::BUFFER_SIZE) return COSAPI_ARGUMENTBAD;
        const COSFeature_FPModule *feature = COSFeature_FPModule::of(m_baseAPI->feature());
        if (feature && feature->m_commKey && m_baseAPI->cryptParam().m_ivLen != kChannelIvLength)
            return COSAPI_NOT_SUPPORTED;
    }
    return DevAPI_TarskModuleBinding::setCommCryptKey(handle, context, key, length);
}
