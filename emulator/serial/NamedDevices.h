// Emulated devices of one device type, found by name: the enumerate and
// connect halves of a registry function list (the handle is the device object).
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace bvemu {

// Keeps one table per Device type in function-local statics, so every instantiation has its own
// names and lock. The members are static so that they fit the registry's plain function pointers.
template <class Device>
class NamedDevices {
public:
    static void attach(const std::string &name, Device *device) {
        std::lock_guard<std::mutex> lock(mutex());
        table()[name] = device;
    }
    static void detach(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex());
        table().erase(name);
    }

    // Names are concatenated in map order, each ending in a NUL: "a" and "bc" give a\0bc\0 with
    // *bytes 5 and *count 2. A null names pointer only reports the sizes. A buffer that is too
    // small leaves both outputs untouched.
    static uint32_t enumerate(void *, char *names, size_t *bytes, size_t *count) {
        if (bytes == nullptr || count == nullptr) return DEVIO_ARGUMENTBAD;
        std::lock_guard<std::mutex> lock(mutex());
        std::string all;
        for (const auto &entry : table()) {
            all += entry.first;
            all += '\0';
        }
        if (names != nullptr) {
            if (*bytes < all.size()) return DEVIO_BUFFER_TOO_SMALL;
            std::memcpy(names, all.data(), all.size());
        }
        *bytes = all.size();
        *count = table().size();
        return DEVIO_OK;
    }

    static uint32_t connect(const char *name, void *, void **handle) {
        if (name == nullptr || handle == nullptr) return DEVIO_ARGUMENTBAD;
        std::lock_guard<std::mutex> lock(mutex());
        auto it = table().find(name);
        if (it == table().end()) return DEVIO_CONNECT_FAIL;
        *handle = it->second;
        return DEVIO_OK;
    }

    static uint32_t disconnect(void *, void *) { return DEVIO_OK; }

private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, Device *> &table() {
        static std::map<std::string, Device *> t;
        return t;
    }
};

}  // namespace bvemu
