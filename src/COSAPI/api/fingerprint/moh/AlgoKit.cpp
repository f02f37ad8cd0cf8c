/*
 * Loads the sensor vendor's algorithm kit with dlopen and binds each kit function and the weight
 * table into one Functions table, or returns null with a code and one log line. Library owns the
 * dlopen handle while loading and closes it on every early return. Only a complete, allocated
 * AlgoKit takes the handle over, and its destructor closes it.
 */
#include "COSAPI/api/fingerprint/moh/AlgoKit.h"

#include <dlfcn.h>

#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace cosapi {
namespace algokit {

namespace {

#define KIT_LOG(...) CommUtil_RecLog(COMMUTIL_DEFAULT_LOG_TAG, 2, __FILE__, __func__, __LINE__, __VA_ARGS__)

class Library {
public:
    explicit Library(void *handle) : m_handle(handle) {}
    ~Library() {
        if (m_handle) ::dlclose(m_handle);
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    void *get() const { return m_handle; }
    // Hands the handle over so that the destructor no longer closes it; load calls this only once
    // the AlgoKit holds the handle.
    void *release() {
        void *h = m_handle;
        m_handle = nullptr;
        return h;
    }

private:
    void *m_handle;
};

// Looks a symbol up into a typed slot; false (and a log line) when it is missing.
template <typename T>
bool bind(void *handle, const char *name, T &slot, const std::string &path) {
    ::dlerror();
    // dlerror is cleared first so that a later dlerror reports this lookup alone; a null symbol
    // counts as missing.
    void *symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        KIT_LOG("algorithm kit %s lacks %s", path.c_str(), name);
        return false;
    }
    slot = reinterpret_cast<T>(symbol);
    return true;
}

}  // namespace

std::unique_ptr<AlgoKit> AlgoKit::load(uint32_t *rc) { return load(storage::algoKitPath(), rc); }

std::unique_ptr<AlgoKit> AlgoKit::load(const std::string &path, uint32_t *rc) {
    uint32_t ignored;
    // With a null rc, code refers to a local, so every path can set it without a test.
    uint32_t &code = rc ? *rc : ignored;
    code = COSAPI_NOT_SUPPORTED;
    // Only an absolute path is loaded, so dlopen never searches the library path; an empty path is
    // refused as well.
    if (path.empty() || path[0] != '/') {
        KIT_LOG("algorithm kit path \"%s\" is not absolute", path.c_str());
        return nullptr;
    }
    // RTLD_NOW resolves every reference at load time, so a kit with unmet dependencies fails here
    // and not at a later call; RTLD_LOCAL keeps its symbols out of other libraries' lookups.
    Library library(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (library.get() == nullptr) {
        const char *why = ::dlerror();
        KIT_LOG("no algorithm kit at %s: %s", path.c_str(), why ? why : "unknown reason");
        return nullptr;
    }
    Functions fn{};
    void *h = library.get();
    // The && chain stops at the first missing symbol, so the single log line names it; all
    // thirteen symbols must be present.
    const bool complete =
        bind(h, "algorithm_initialization_by_sensor", fn.algorithm_initialization_by_sensor, path) &&
        bind(h, "algorithm_uninitialization", fn.algorithm_uninitialization, path) &&
        bind(h, "g3api_load_table", fn.g3api_load_table, path) && bind(h, "enroll_init", fn.enroll_init, path) &&
        bind(h, "set_enroll_context", fn.set_enroll_context, path) && bind(h, "enroll_ex", fn.enroll_ex, path) &&
        bind(h, "get_enroll_template", fn.get_enroll_template, path) &&
        bind(h, "enroll_uninit", fn.enroll_uninit, path) && bind(h, "verify_init", fn.verify_init, path) &&
        bind(h, "extract_feature", fn.extract_feature, path) && bind(h, "verify", fn.verify, path) &&
        bind(h, "verify_uninit", fn.verify_uninit, path) &&
        bind(h, "WGT_IMAGE_MATCH_PREDICT", fn.WGT_IMAGE_MATCH_PREDICT, path);
    if (!complete) return nullptr;

    // An allocation failure gives COSAPI_HOST_MEMORY, and library still closes the handle on the
    // way out.
    std::unique_ptr<AlgoKit> kit(new (std::nothrow) AlgoKit(h, fn));
    if (!kit) {
        code = COSAPI_HOST_MEMORY;
        return nullptr;
    }
    // The kit now owns the handle, so library must not close it.
    library.release();
    code = COSAPI_OK;
    return kit;
}

AlgoKit::~AlgoKit() {
    if (m_handle) ::dlclose(m_handle);
}

}  // namespace algokit
}  // namespace cosapi
