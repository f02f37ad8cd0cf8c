/*
 * Puts in-process fake disks behind the DeviceIo device-type interface. attach records name, type
 * and FakeDisk in a process-wide table and registers a function list for a type when its first
 * fake arrives. The registered callbacks enumerate and connect by looking names up in that table.
 * A connection handle is the FakeDisk pointer itself, so sendCmdFake forwards straight to
 * FakeDisk::handle, which logs each exchange and passes reads and writes to onRead and onWrite.
 * FakeDiskConnection ties attach, connect, disconnect and detach to one object's lifetime.
 */
#include "emulator/disk/FakeDisk.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace bvemu {
namespace disk {

namespace {

struct Attachment {
    int deviceType;
    FakeDisk *disk;
};

// Guards the table only; each FakeDisk guards its own state with m_lock.
std::mutex g_tableLock;
std::map<std::string, Attachment> &table() {
    static std::map<std::string, Attachment> attachments;
    return attachments;
}

// Names of the fakes of one device type, NUL-separated.
uint32_t enumerateType(int deviceType, char *names, size_t *bytes, size_t *count) {
    // All three pointers are required; *bytes gives the buffer's size on entry and the bytes used
    // on return.
    if (names == nullptr || bytes == nullptr || count == nullptr) return DEVIO_ARGUMENTBAD;
    std::lock_guard<std::mutex> hold(g_tableLock);
    size_t used = 0;
    size_t found = 0;
    for (const auto &entry : table()) {
        if (entry.second.deviceType != deviceType) continue;
        const size_t need = entry.first.size() + 1;
        // When a name and its NUL do not fit, the call fails with *bytes and *count unchanged; "a"
        // and "bb" need 5 bytes, written as a\0bb\0 in the map's sorted order.
        if (used + need > *bytes) return DEVIO_BUFFER_TOO_SMALL;
        std::memcpy(names + used, entry.first.c_str(), need);
        used += need;
        ++found;
    }
    *bytes = used;
    *count = found;
    return DEVIO_OK;
}

// The type is fixed per instantiation, so each registered list enumerates only the fakes of its
// own type.
template <int Type>
uint32_t enumerateOf(void *, char *names, size_t *bytes, size_t *count) {
    return enumerateType(Type, names, bytes, count);
}

uint32_t connectFake(const char *name, void *, void **transportHandle) {
    if (name == nullptr || transportHandle == nullptr) return DEVIO_ARGUMENTBAD;
    std::lock_guard<std::mutex> hold(g_tableLock);
    auto found = table().find(name);
    if (found == table().end()) return DEVIO_CONNECT_FAIL;
    *transportHandle = found->second.disk;
    // The handle given back is the disk itself, and the connection is counted on it.
    found->second.disk->noteConnect();
    return DEVIO_OK;
}

uint32_t disconnectFake(void *transportHandle, void *) {
    // A null handle is accepted and ignored.
    if (transportHandle != nullptr) static_cast<FakeDisk *>(transportHandle)->noteDisconnect();
    return DEVIO_OK;
}

uint32_t sendCmdFake(void *transportHandle, _deviceContext *control, const unsigned char *out, size_t outLength,
                     unsigned char *in, size_t *inLength) {
    if (transportHandle == nullptr) return DEVIO_ARGUMENTBAD;
    return static_cast<FakeDisk *>(transportHandle)->handle(control, out, outLength, in, inLength);
}

uint32_t resetFake(void *, void *, unsigned char *, size_t *) { return DEVIO_CALL_NOT_SUPPORTED; }

struct TypeEntry {
    int deviceType;
    DeviceIo_EnumFunc enumerate;
};

// The device types of the disk families.
const TypeEntry kTypes[] = {
    {17, enumerateOf<17>},   {18, enumerateOf<18>},   {19, enumerateOf<19>},   {23, enumerateOf<23>},
    {24, enumerateOf<24>},   {27, enumerateOf<27>},   {28, enumerateOf<28>},   {31, enumerateOf<31>},
    {32, enumerateOf<32>},   {33, enumerateOf<33>},   {43, enumerateOf<43>},   {50, enumerateOf<50>},
    {107, enumerateOf<107>}, {108, enumerateOf<108>}, {114, enumerateOf<114>}, {129, enumerateOf<129>},
    {130, enumerateOf<130>}, {131, enumerateOf<131>}, {132, enumerateOf<132>}, {134, enumerateOf<134>},
    // The token keys in process (emulator/token/FakeWbfTokenKey.h).
    {105, enumerateOf<105>}, {113, enumerateOf<113>}, {115, enumerateOf<115>}, {135, enumerateOf<135>},
    {136, enumerateOf<136>},
};

}  // namespace

uint32_t FakeDisk::handle(const _deviceContext *control, const unsigned char *out, size_t outLen, unsigned char *in,
                          size_t *inLen) {
    // A null out buffer is allowed only with zero length.
    if (control == nullptr || (out == nullptr && outLen != 0)) return DEVIO_ARGUMENTBAD;
    std::lock_guard<std::mutex> hold(m_lock);
    Exchange seen;
    seen.mode = control->mode;
    seen.timeoutValid = control->timeoutValid;
    seen.timeout = control->timeout;
    if (outLen != 0) seen.out.assign(out, out + outLen);
    seen.asked = (in != nullptr && inLen != nullptr) ? *inLen : 0;
    // Each call is logged before anything else is decided, including calls that fail below.
    m_exchanges.push_back(seen);
    Exchange &record = m_exchanges.back();

    // failNext is one-shot: one call returns the code without reaching onRead or onWrite.
    if (m_failNext != DEVIO_OK) {
        const uint32_t rc = m_failNext;
        m_failNext = DEVIO_OK;
        return rc;
    }
    if (control->mode == DEVIO_MODE_WRITE) return onWrite(record.out);
    if (control->mode != DEVIO_MODE_READ) return DEVIO_CALL_NOT_SUPPORTED;
    if (in == nullptr || inLen == nullptr) return DEVIO_ARGUMENTBAD;
    Bytes reply;
    const uint32_t rc = onRead(record.out, record.asked, reply);
    if (rc != DEVIO_OK) return rc;
    // The reply is cut to the caller's buffer: a 600-byte reply to a 512-byte request copies 512.
    const size_t n = std::min(reply.size(), record.asked);
    if (n != 0) std::memcpy(in, reply.data(), n);
    record.answered = n;
    *inLen = n + m_overstate;
    return DEVIO_OK;
}

std::vector<Exchange> FakeDisk::exchanges() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_exchanges;
}

void FakeDisk::clearExchanges() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_exchanges.clear();
}

void FakeDisk::failNext(uint32_t devioCode) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_failNext = devioCode;
}

size_t FakeDisk::openConnections() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_open;
}

void FakeDisk::noteConnect() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_open;
}

void FakeDisk::noteDisconnect() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Extra disconnects stop at zero.
    if (m_open != 0) --m_open;
}

void FakeDisk::overstateReads(size_t extra) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_overstate = extra;
}

bool attach(int deviceType, const std::string &name, FakeDisk *disk) {
    if (disk == nullptr || name.empty()) return false;
    const TypeEntry *entry = nullptr;
    for (const TypeEntry &t : kTypes) {
        if (t.deviceType == deviceType) entry = &t;
    }
    // Only device types listed in kTypes can be attached.
    if (entry == nullptr) return false;
    bool first = true;
    {
        std::lock_guard<std::mutex> hold(g_tableLock);
        // A name already attached fails without replacing its entry.
        if (table().count(name) != 0) return false;
        for (const auto &attached : table()) {
            if (attached.second.deviceType == deviceType) first = false;
        }
        table()[name] = Attachment{deviceType, disk};
    }
    // Registering the type again would replace the function list that open
    // handles of the type's other fakes point to.
    if (!first) return true;
    const DeviceIoFuncList list = {entry->enumerate, connectFake, disconnectFake, sendCmdFake, resetFake};
    if (DeviceIo_AddUserDeviceType(deviceType, &list) != DEVIO_OK) {
        // As the type's only fake, its detach also calls DeviceIo_DeleteUserDeviceType for the
        // type.
        detach(name);
        return false;
    }
    return true;
}

void detach(const std::string &name) {
    int deviceType = 0;
    bool last = true;
    {
        std::lock_guard<std::mutex> hold(g_tableLock);
        auto found = table().find(name);
        if (found == table().end()) return;
        deviceType = found->second.deviceType;
        table().erase(found);
        for (const auto &entry : table()) {
            if (entry.second.deviceType == deviceType) last = false;
        }
    }
    // The type is unregistered only when its last fake leaves, matching attach registering it for
    // the first.
    if (last) DeviceIo_DeleteUserDeviceType(deviceType);
}

FakeDiskConnection::FakeDiskConnection(int deviceType, const std::string &name, FakeDisk &disk) : m_name(name) {
    m_attached = attach(deviceType, name, &disk);
    if (!m_attached) return;
    DeviceIoEnumElement element;
    std::memset(&element, 0, sizeof(element));
    element.deviceType = deviceType;
    // At most DEVIO_NAME_SIZE - 1 bytes are copied onto the zeroed element, so a longer name is
    // cut.
    std::strncpy(element.name, name.c_str(), DEVIO_NAME_SIZE - 1);
    // A failed connect leaves the fake attached with no handle; the destructor still detaches it.
    if (DeviceIo_Connect_Ex(&element, nullptr, &m_handle) != DEVIO_OK) m_handle = nullptr;
}

FakeDiskConnection::~FakeDiskConnection() {
    // Disconnect runs before detach, so the disk's open count falls while its type is still
    // registered.
    if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
    if (m_attached) detach(m_name);
}

}  // namespace disk
}  // namespace bvemu
