/*
 * Keeps one process-wide LegacyLibrary, a private OpenSSL library context with the legacy provider
 * and its two DES ciphers, behind one mutex. shared() builds it on first use from the stored
 * module folder and hands out shared owners. setLegacyModuleFolder replaces the folder and drops
 * the held library, so the next shared() builds a fresh one, while callers still holding the old
 * one keep it alive.
 */
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"

#include <openssl/err.h>

#include <mutex>

namespace commutil {

namespace {

struct LegacyState {
    // Initialising the library first makes its own clean-up at exit run after
    // this state (and the library it holds) is released.
    LegacyState() { OPENSSL_init_crypto(0, nullptr); }

    std::mutex lock;
    std::string folder;  // the setting; empty: OpenSSL's own search
    std::shared_ptr<const LegacyLibrary> library;
};

LegacyState &legacyState() {
    static LegacyState state;
    return state;
}

}  // namespace

LegacyLibrary::LegacyLibrary(const std::string &moduleFolder) {
    // A failed load leaves its errors here, not in the caller's queue.
    ERR_set_mark();
    m_ctx.reset(OSSL_LIB_CTX_new());
    // An empty folder counts as set, so the context's search path is left as the library has it.
    const bool folderSet =
        moduleFolder.empty() || (m_ctx && OSSL_PROVIDER_set_default_search_path(m_ctx.get(), moduleFolder.c_str()) == 1);
    if (m_ctx && folderSet) m_legacy = OSSL_PROVIDER_load(m_ctx.get(), "legacy");
    if (m_legacy) {
        m_desEcb.reset(EVP_CIPHER_fetch(m_ctx.get(), "DES-ECB", nullptr));
        m_desCbc.reset(EVP_CIPHER_fetch(m_ctx.get(), "DES-CBC", nullptr));
    }
    ERR_pop_to_mark();
}

// The ciphers are freed before the provider that supplies them is unloaded; the context itself
// goes last, with the members.
LegacyLibrary::~LegacyLibrary() {
    m_desEcb.reset();
    m_desCbc.reset();
    if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
}

std::shared_ptr<const LegacyLibrary> LegacyLibrary::shared() {
    LegacyState &state = legacyState();
    std::lock_guard<std::mutex> hold(state.lock);
    if (!state.library) {
        auto library = std::make_shared<const LegacyLibrary>(state.folder);
        if (!library->desEcb() || !library->desCbc()) {
            CommUtil_RecLog(nullptr, 1, __FILE__, __func__, __LINE__,
                            "cannot load OpenSSL's legacy provider (module folder: %s): single DES and the DES MAC "
                            "are unavailable and fail with 0x%x",
                            state.folder.empty() ? "OpenSSL's default" : state.folder.c_str(),
                            COMMUTIL_CRYPTO_INIT_FAIL);
        }
        // Kept even when its ciphers are null, so the error is logged once and later calls get the
        // same library until the folder changes.
        state.library = std::move(library);
    }
    return state.library;
}

std::string legacyModuleFolder() {
    LegacyState &state = legacyState();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.folder;
}

void setLegacyModuleFolder(const std::string &folder) {
    LegacyState &state = legacyState();
    std::lock_guard<std::mutex> hold(state.lock);
    state.folder = folder;
    state.library.reset();
}

}  // namespace commutil
