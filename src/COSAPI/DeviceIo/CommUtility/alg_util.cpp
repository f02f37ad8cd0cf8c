#include "COSAPI/DeviceIo/CommUtility/alg_util.h"

namespace commutil {

LegacyLibContext::LegacyLibContext() : m_ctx(OSSL_LIB_CTX_new()) {
    if (!m_ctx) return;
    m_legacy = OSSL_PROVIDER_load(m_ctx.get(), "legacy");
    m_ready = m_legacy != nullptr;
}

LegacyLibContext::~LegacyLibContext() {
    if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
}

CipherPtr LegacyLibContext::fetchCipher(const char *name) const {
    if (!m_ready) return CipherPtr();
    return CipherPtr(EVP_CIPHER_fetch(m_ctx.get(), name, nullptr));
}

}  // namespace commutil
