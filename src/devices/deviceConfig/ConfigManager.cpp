#include "devices/deviceConfig/ConfigManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bvbio_log.h"
#include "bvbio_paths.h"

namespace {

std::atomic<ConfigManager *> g_instance{nullptr};
std::mutex g_instanceMutex;

// Mode of a configuration file written where none was before.
constexpr mode_t kNewFileMode = 0644;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

// The temporary file of a rewrite: removed unless it has been renamed into place.
class TempFile {
public:
    TempFile(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}
    ~TempFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_renamed) ::unlink(m_name.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return m_fd; }
    const std::string &name() const { return m_name; }
    bool close() {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }
    void renamed() { m_renamed = true; }

private:
    int m_fd;
    std::string m_name;
    bool m_renamed = false;
};

bool writeAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;  // no progress: give up rather than spin
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The file a rewrite replaces: the target of a symbolic link, so that the
// link stays a link.
std::string resolveTarget(const std::string &file) {
    char *real = ::realpath(file.c_str(), nullptr);
    if (!real) return file;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

// Gives the new file the old file's mode and owner (a fresh file gets kNewFileMode).
bool copyModeAndOwner(int fd, const std::string &target) {
    struct stat old;
    if (::stat(target.c_str(), &old) != 0) {
        return errno == ENOENT && ::fchmod(fd, kNewFileMode) == 0;
    }
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

ConfigManager::_GarbageCollector ConfigManager::s_garbageCollector;

ConfigManager::_GarbageCollector::~_GarbageCollector() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    delete g_instance.exchange(nullptr);
}

ConfigManager *ConfigManager::getInstance() {
    ConfigManager *instance = g_instance.load(std::memory_order_acquire);
    if (instance) return instance;
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    instance = g_instance.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new (std::nothrow) ConfigManager();
        g_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

uint32_t ConfigManager::getCurConfig(DevConfigAll **config) {
    if (!config) return COSAPI_ARGUMENTBAD;
    if (!m_curConfig) {
        uint32_t rv = load();
        if (rv != COSAPI_OK) return rv;
    }
    *config = m_curConfig.get();
    return COSAPI_OK;
}

uint32_t ConfigManager::loadConfig(unsigned char reload) {
    if (reload) {
        m_curConfig.reset();
    } else if (m_curConfig) {
        return COSAPI_OK;
    }
    return load();
}

uint32_t ConfigManager::load() {
    try {
        size_t length = 0;
        uint32_t rv = readFile(nullptr, &length);
        if (rv != COSAPI_OK) return rv;
        // The file may grow between the size query and the read; try again then.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::unique_ptr<char[]> buffer(new (std::nothrow) char[length]);
            if (!buffer) return COSAPI_HOST_MEMORY;
            rv = readFile(buffer.get(), &length);
            if (rv == COSAPI_BUFFER_TOO_SMALL) continue;
            if (rv != COSAPI_OK) return rv;

            auto config = std::make_unique<DevConfigAll>();
            rv = config->parseJson(buffer.get());
            if (rv != COSAPI_OK) return rv;
            BVBIO_LOG("readed config: %s", config->getJSON());
            m_curConfig = std::move(config);
            return COSAPI_OK;
        }
        return COSAPI_FILE_NOT_FOUND;
    } catch (const std::bad_alloc &) {
        return COSAPI_HOST_MEMORY;
    }
}

uint32_t ConfigManager::storeConfig() {
    if (!m_curConfig || !m_curConfig->isInited()) {
        BVBIO_LOG("device config not inited");
        return COSAPI_IN_DATA_INVALID;
    }
    const char *text = m_curConfig->getJSON();
    uint32_t rv = writeFile(text);
    if (rv != COSAPI_OK) return rv;
    BVBIO_LOG("written config: %s", text);
    return COSAPI_OK;
}

uint32_t ConfigManager::readFile(char *buffer, size_t *length) {
    if (!length) return COSAPI_ARGUMENTBAD;
    try {
        const std::string file = bvbio::path(bvbio::paths::kConfigFile);
        std::unique_ptr<FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
        if (!f) return COSAPI_FILE_NOT_FOUND;
        struct stat st;
        if (::fstat(fileno(f.get()), &st) != 0 || st.st_size < 0) return COSAPI_FILE_NOT_FOUND;
        const size_t size = static_cast<size_t>(st.st_size);
        if (!buffer) {
            *length = size + 1;
            return COSAPI_OK;
        }
        if (*length < size + 1) {
            *length = size + 1;
            return COSAPI_BUFFER_TOO_SMALL;
        }
        size_t got = 0;
        while (got < size) {
            size_t n = std::fread(buffer + got, 1, size - got, f.get());
            if (n == 0) break;  // end of a file shortened meanwhile, or an error
            got += n;
        }
        if (std::ferror(f.get())) return COSAPI_FILE_NOT_FOUND;
        buffer[got] = '\0';
        return COSAPI_OK;
    } catch (const std::bad_alloc &) {
        return COSAPI_HOST_MEMORY;
    }
}

uint32_t ConfigManager::writeFile(const char *text) {
    if (!text) return COSAPI_ARGUMENTBAD;
    try {
        const std::string target = resolveTarget(bvbio::path(bvbio::paths::kConfigFile));
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

        std::string pattern = folder + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            BVBIO_LOG("cannot create a file beside %s: %s", target.c_str(), std::strerror(errno));
            return COSAPI_FILE_NOT_FOUND;
        }
        TempFile temp(fd, name.data());

        if (!writeAll(temp.fd(), text, std::strlen(text)) || !copyModeAndOwner(temp.fd(), target) ||
            ::fsync(temp.fd()) != 0 || !temp.close()) {
            BVBIO_LOG("cannot write %s: %s", temp.name().c_str(), std::strerror(errno));
            return COSAPI_DATA_WRITE_ERROR;
        }
        if (::rename(temp.name().c_str(), target.c_str()) != 0) {
            BVBIO_LOG("cannot replace %s: %s", target.c_str(), std::strerror(errno));
            return COSAPI_DATA_WRITE_ERROR;
        }
        temp.renamed();

        // The rename is durable only once the folder is on disk too.
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool synced = dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0) ::close(dir);
        if (!synced) {
            BVBIO_LOG("cannot flush folder %s: %s", folder.c_str(), std::strerror(errno));
            return COSAPI_DATA_WRITE_ERROR;
        }
        return COSAPI_OK;
    } catch (const std::bad_alloc &) {
        return COSAPI_HOST_MEMORY;
    }
}
