/*
 * Keeps a process-wide registry mapping names to heap records, each holding a recursive pthread
 * mutex and a reference count, behind a singleton made on first use. create hands out the record
 * pointer itself as the opaque handle and shares one record per name; destroy drops one reference
 * and tears the record down only at the last. Registry changes run under m_contextMutex, while
 * lock and unlock use the handle without it. A static collector deletes the singleton at exit.
 */
#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"

#include <sys/select.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/CommTime.h"

CommMutex *CommMutex::m_instance = nullptr;
pthread_mutex_t CommMutex::m_contextMutex = PTHREAD_MUTEX_INITIALIZER;
// Its destructor runs during static teardown and deletes whatever singleton exists then.
CommMutex::_GarbageCollector CommMutex::m_gc;

namespace {

// Holds the registry lock for one scope, so every return path releases it.
class ContextLock {
public:
    explicit ContextLock(pthread_mutex_t &m) : m_mutex(m) { pthread_mutex_lock(&m_mutex); }
    ~ContextLock() { pthread_mutex_unlock(&m_mutex); }
    ContextLock(const ContextLock &) = delete;
    ContextLock &operator=(const ContextLock &) = delete;

private:
    pthread_mutex_t &m_mutex;
};

}  // namespace

CommMutex *CommMutex::getInstance() {
    // Creation happens under the registry lock, so concurrent first calls build a single instance.
    ContextLock guard(m_contextMutex);
    if (!m_instance) m_instance = new CommMutex();
    return m_instance;
}

uint32_t CommMutex::create(const char *name, void **handle) {
    // Names of up to kNameMax (4095) characters fit the record's name array together with the
    // terminating NUL.
    if (!handle || !name || std::strlen(name) > kNameMax) return COMMUTIL_ARGUMENTBAD;
    ContextLock guard(m_contextMutex);
    auto it = m_names.find(name);
    // A known name gets the existing record and one more reference; no new mutex is made.
    if (it != m_names.end()) {
        it->second->references += 1;
        *handle = it->second;
        return COMMUTIL_OK;
    }
    // calloc zeroes the record; each failure below frees it, so nothing half-built is registered.
    auto *record = static_cast<Record *>(std::calloc(1, sizeof(Record)));
    if (!record) return COMMUTIL_HOST_MEMORY;
    if (pthread_mutexattr_init(&record->attributes) != 0) {
        std::free(record);
        return COMMUTIL_MUTEX_INIT_FAIL;
    }
    // The recursive type lets the holding thread lock again; each lock then needs its own unlock.
    if (pthread_mutexattr_setpshared(&record->attributes, PTHREAD_PROCESS_SHARED) != 0 ||
        pthread_mutexattr_settype(&record->attributes, PTHREAD_MUTEX_RECURSIVE) != 0 ||
        pthread_mutex_init(&record->mutex, &record->attributes) != 0) {
        pthread_mutexattr_destroy(&record->attributes);
        std::free(record);
        return COMMUTIL_MUTEX_INIT_FAIL;
    }
    std::memcpy(record->name, name, std::strlen(name) + 1);
    record->references = 1;
    // The map key is a string copy of the record's name, which destroy later erases by.
    m_names.emplace(record->name, record);
    *handle = record;
    return COMMUTIL_OK;
}

uint32_t CommMutex::lock(void *handle) {
    if (!handle) return COMMUTIL_ARGUMENTBAD;
    return pthread_mutex_lock(&static_cast<Record *>(handle)->mutex) == 0 ? COMMUTIL_OK : COMMUTIL_MUTEX_LOCK_FAIL;
}

uint32_t CommMutex::unlock(void *handle) {
    if (!handle) return COMMUTIL_ARGUMENTBAD;
    return pthread_mutex_unlock(&static_cast<Record *>(handle)->mutex) == 0 ? COMMUTIL_OK
                                                                            : COMMUTIL_MUTEX_UNLOCK_FAIL;
}

uint32_t CommMutex::destroy(void *handle) {
    if (!handle) return COMMUTIL_ARGUMENTBAD;
    auto *record = static_cast<Record *>(handle);
    ContextLock guard(m_contextMutex);
    // Only the last reference destroys the record; for example, three creates of one name need
    // three destroys.
    if (record->references > 1) {
        record->references -= 1;
        return COMMUTIL_OK;
    }
    record->references = 0;
    // The mutex goes first: while it is still in use (locked) the record and
    // its attributes stay whole, so a later destroy can finish the job.
    if (pthread_mutex_destroy(&record->mutex) != 0) return COMMUTIL_MUTEX_DESTROY_FAIL;
    pthread_mutexattr_destroy(&record->attributes);
    m_names.erase(record->name);
    std::free(record);
    return COMMUTIL_OK;
}

uint64_t CommMutex::referenceCount(const std::string &name) {
    ContextLock guard(m_contextMutex);
    auto it = m_names.find(name);
    return it == m_names.end() ? 0 : it->second->references;
}

CommMutex::~CommMutex() {
    ContextLock guard(m_contextMutex);
    // Records are torn down whatever their counts, so any handle still held is invalid afterwards.
    for (auto &entry : m_names) {
        pthread_mutex_destroy(&entry.second->mutex);
        pthread_mutexattr_destroy(&entry.second->attributes);
        std::free(entry.second);
    }
    m_names.clear();
}

CommMutex::_GarbageCollector::~_GarbageCollector() {
    CommMutex *instance = nullptr;
    {
        ContextLock guard(m_contextMutex);
        instance = m_instance;
        m_instance = nullptr;
    }
    delete instance;
}

int CommMutex::sleep(int milliseconds) { return CommUtil_Sleep(milliseconds); }

uint64_t CommMutex::getTickCount() { return CommUtil_GetTickCount(); }

int CommMutex::sleepBusy(unsigned int microseconds) {
    if (microseconds == 0) return 0;
    struct timeval tv;
    tv.tv_sec = 0;
    tv.tv_usec = static_cast<suseconds_t>(microseconds);
    // select with no descriptors serves as the wait; its result is ignored and 0 is always
    // returned.
    select(0, nullptr, nullptr, nullptr, &tv);
    return 0;
}

extern "C" {

uint32_t CommUtil_Mutex_Init(const char *name, void **handle) { return CommMutex::getInstance()->create(name, handle); }
uint32_t CommUtil_Mutex_Lock(void *handle) { return CommMutex::getInstance()->lock(handle); }
uint32_t CommUtil_Mutex_Unlock(void *handle) { return CommMutex::getInstance()->unlock(handle); }
uint32_t CommUtil_Mutex_Destroy(void *handle) { return CommMutex::getInstance()->destroy(handle); }

}  // extern "C"

// ---- CommMutexLock ----------------------------------------------------------------

CommMutexLock::CommMutexLock(void *handle) {
    if (handle == nullptr) return;
    m_result = CommUtil_Mutex_Lock(handle);
    // Only a successful lock is recorded, so the destructor never unlocks after a failed one.
    if (m_result == COMMUTIL_OK) m_held = handle;
}

CommMutexLock::~CommMutexLock() {
    if (m_held != nullptr) CommUtil_Mutex_Unlock(m_held);
}
