/*
 * Wraps one process-wide umockdev testbed behind a mutex, so device records, ioctl handlers,
 * uevents and removals coming from several threads reach umockdev one at a time. shared creates it
 * lazily under a static mutex and never frees it; reexecWithPreload restarts the program with the
 * preload library in LD_PRELOAD; the remove helpers delete files under the testbed's root
 * directory themselves instead of going through umockdev.
 */
#include "emulator/usb/UsbTestbed.h"

#include <dlfcn.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace bvemu {

UsbTestbed *UsbTestbed::shared(std::string *error) {
    static std::mutex creation;
    static UsbTestbed *instance = nullptr;
    std::lock_guard<std::mutex> guard(creation);
    // Later calls return the first instance and leave error untouched.
    if (instance) return instance;

    UMockdevTestbed *testbed = umockdev_testbed_new();
    if (!testbed) {
        if (error) *error = "umockdev_testbed_new failed";
        return nullptr;
    }
    // Lives until the process exits (see the header).
    instance = new UsbTestbed();
    instance->m_testbed = testbed;
    gchar *root = umockdev_testbed_get_root_dir(testbed);
    // The root path is copied into a std::string so the GLib string can be freed at once.
    instance->m_rootDir = root ? root : "";
    g_free(root);
    instance->m_inMockEnvironment = umockdev_in_mock_environment();
    return instance;
}

bool UsbTestbed::preloadActive() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

bool UsbTestbed::reexecWithPreload(char **argv) {
    if (preloadActive()) return true;
    const char *current = std::getenv("LD_PRELOAD");
    std::string preload;
    // A sanitizer runtime in this program must stay the first library loaded.
    void *asanInit = dlsym(RTLD_DEFAULT, "__asan_init");
    Dl_info info{};
    if (asanInit && dladdr(asanInit, &info) && info.dli_fname && std::strstr(info.dli_fname, "libasan")) {
        preload = info.dli_fname;
        preload += ":";
    }
    if (current && *current) {
        preload += current;
        preload += ":";
    }
    preload += "libumockdev-preload.so.0";
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // execv replaces the process on success, so reaching the return below means the restart
    // failed.
    execv("/proc/self/exe", argv);
    return false;
}

std::string UsbTestbed::rootDir() const { return m_rootDir; }

uint8_t UsbTestbed::nextAddress() {
    std::lock_guard<std::mutex> guard(m_mutex);
    const unsigned address = m_nextAddress;
    // Addresses run from 2 to 127 and then wrap back to 2, skipping 1: after handing out 127 the
    // next call returns 2.
    m_nextAddress = m_nextAddress >= 127 ? 2 : m_nextAddress + 1;
    return static_cast<uint8_t>(address);
}

unsigned UsbTestbed::nextPort() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Ports start at 1 and only grow; they never wrap.
    return m_nextPort++;
}

bool UsbTestbed::addFromString(const std::string &record, std::string *error) {
    std::lock_guard<std::mutex> guard(m_mutex);
    GError *failure = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, record.c_str(), &failure)) {
        // The message is copied before the GError is freed; a failure that comes without a GError
        // gets a fixed text.
        if (error) *error = failure ? failure->message : "umockdev_testbed_add_from_string failed";
        if (failure) g_error_free(failure);
        return false;
    }
    return true;
}

bool UsbTestbed::attachIoctl(const std::string &devnode, UMockdevIoctlBase *handler, std::string *error) {
    std::lock_guard<std::mutex> guard(m_mutex);
    GError *failure = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, devnode.c_str(), handler, &failure)) {
        if (error) *error = failure ? failure->message : "umockdev_testbed_attach_ioctl failed";
        if (failure) g_error_free(failure);
        return false;
    }
    return true;
}

void UsbTestbed::detachIoctl(const std::string &devnode) {
    std::lock_guard<std::mutex> guard(m_mutex);
    GError *failure = nullptr;
    // Detach errors are dropped: the GError is freed and nothing is reported to the caller.
    if (!umockdev_testbed_detach_ioctl(m_testbed, devnode.c_str(), &failure) && failure) g_error_free(failure);
}

void UsbTestbed::uevent(const std::string &syspath, const char *action) {
    std::lock_guard<std::mutex> guard(m_mutex);
    umockdev_testbed_uevent(m_testbed, syspath.c_str(), action);
}

void UsbTestbed::removeDevice(const std::string &syspath) {
    std::lock_guard<std::mutex> guard(m_mutex);
    umockdev_testbed_remove_device(m_testbed, syspath.c_str());
}

void UsbTestbed::removeAttribute(const std::string &syspath, const std::string &name) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Paths are joined by plain concatenation, so syspath is expected to start with a slash;
    // unlink failures such as a missing file are ignored.
    const std::string file = m_rootDir + syspath + "/" + name;
    ::unlink(file.c_str());
}

void UsbTestbed::removeNode(const std::string &devnode) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const std::string file = m_rootDir + devnode;
    ::unlink(file.c_str());
}

void UsbTestbed::removeCharDeviceLink(const std::string &devNumber) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const std::string link = m_rootDir + "/sys/dev/char/" + devNumber;
    ::unlink(link.c_str());
}

bool UsbTestbed::inMockEnvironment() const { return m_inMockEnvironment; }

}  // namespace bvemu
