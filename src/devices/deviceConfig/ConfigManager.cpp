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

#include "COSAPI/DeviceIo/CommUtility/CommFile.h"
#include "bvbio_feature_text.h"
#include "bvbio_log.h"
#include "bvbio_paths.h"
#include "bvbio_settings.h"

namespace {

std::atomic<ConfigManager *> g_instance{nullptr};
std::mutex g_instanceMutex;

// Mode of a configuration file written where none was before.
constexpr mode_t kNewFileMode = 0644;

using commutil::Fd;

// Opens the configuration file for reading and fills *st. The open never
// blocks (a FIFO at the path is refused, not waited on) and follows links (a
// link to a regular file is a valid installation). No descriptor, with the
// refusal logged, when the file cannot be opened or is no regular file.
Fd openConfig(const std::string &file, struct stat *st) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), st) != 0) {
        BVBIO_LOG("cannot read configuration %s: %s", file.c_str(), std::strerror(errno));
        return Fd();
    }
    if (!S_ISREG(st->st_mode) || st->st_size < 0) {
        BVBIO_LOG("cannot read configuration %s: not a regular file", file.c_str());
        return Fd();
    }
    return fd;
}

// Reads up to `length` bytes (fewer when the file ends first) into `buffer`;
// the count read, or -1 with the failure logged.
ssize_t readUpTo(int fd, const std::string &file, char *buffer, size_t length) {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, buffer + got, length - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            BVBIO_LOG("cannot read configuration %s: %s", file.c_str(), std::strerror(errno));
            return -1;
        }
        if (n == 0) break;  // the end of a file shortened meanwhile
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The whole configuration file, read to its end (it may have grown since
// its size was taken). COSAPI_FILE_NOT_FOUND, logged, when it cannot be read.
uint32_t readConfigText(const std::string &file, std::string *text) {
    struct stat st;
    Fd fd = openConfig(file, &st);
    if (!fd.valid()) return COSAPI_FILE_NOT_FOUND;
    text->assign(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        const ssize_t n = readUpTo(fd.get(), file, &(*text)[got], text->size() - got);
        if (n < 0) return COSAPI_FILE_NOT_FOUND;
        got += static_cast<size_t>(n);
        if (got < text->size()) break;  // the end came first
        text->resize(text->size() * 2);
    }
    text->resize(got);
    return COSAPI_OK;
}

// The configuration text as its log lines show it: whole up to the limit
// (bvbio::settings::configLogLimit), else its first bytes, cut at a UTF-8
// character boundary, and its size.
std::string loggedConfig(const std::string &text) {
    const size_t limit = bvbio::settings::configLogLimit();
    if (text.size() <= limit) return text;
    const size_t cut = bvbio::utf8CutPoint(text.data(), text.size(), limit);
    char tail[96];
    std::snprintf(tail, sizeof tail, " ... (%zu bytes, the first %zu logged)", text.size(), cut);
    return text.substr(0, cut) + tail;
}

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

std::string ConfigManager::configFile() { return bvbio::path(bvbio::paths::kConfigFile); }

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
        const std::string file = configFile();
        std::string text;
        uint32_t rv = readConfigText(file, &text);
        if (rv != COSAPI_OK) return rv;

        auto config = std::make_unique<DevConfigAll>();
        rv = config->parseJson(text.c_str(), text.size());
        if (rv != COSAPI_OK) {
            const devconfig::Refusal &why = config->refusal();
            if (!why.empty()) {
                BVBIO_LOG("%s", why.line(file).c_str());
            } else {
                BVBIO_LOG("configuration %s is not loaded, return code 0x%x", file.c_str(), rv);
            }
            return rv;
        }
        if (config->ignoredFrom() != std::string::npos) {
            BVBIO_LOG("configuration %s: the text from byte %zu on follows the JSON object and is ignored",
                      file.c_str(), config->ignoredFrom());
        }
        BVBIO_LOG("readed config: %s", loggedConfig(text).c_str());
        m_curConfig = std::move(config);
        return COSAPI_OK;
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
    try {
        BVBIO_LOG("written config: %s", loggedConfig(text).c_str());
    } catch (const std::bad_alloc &) {
        BVBIO_LOG("written config (no memory to show it)");
    }
    return COSAPI_OK;
}

uint32_t ConfigManager::readFile(char *buffer, size_t *length) {
    if (!length) return COSAPI_ARGUMENTBAD;
    try {
        const std::string file = configFile();
        struct stat st;
        Fd fd = openConfig(file, &st);
        if (!fd.valid()) return COSAPI_FILE_NOT_FOUND;
        const size_t size = static_cast<size_t>(st.st_size);
        if (!buffer) {
            *length = size + 1;
            return COSAPI_OK;
        }
        if (*length < size + 1) {
            *length = size + 1;
            return COSAPI_BUFFER_TOO_SMALL;
        }
        const ssize_t got = readUpTo(fd.get(), file, buffer, size);
        if (got < 0) return COSAPI_FILE_NOT_FOUND;
        buffer[got] = '\0';
        return COSAPI_OK;
    } catch (const std::bad_alloc &) {
        return COSAPI_HOST_MEMORY;
    }
}

uint32_t ConfigManager::writeFile(const char *text) {
    if (!text) return COSAPI_ARGUMENTBAD;
    try {
        const std::string target = resolveTarget(configFile());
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

        if (!commutil::writeFull(temp.fd(), text, std::strlen(text)) || !copyModeAndOwner(temp.fd(), target) ||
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
