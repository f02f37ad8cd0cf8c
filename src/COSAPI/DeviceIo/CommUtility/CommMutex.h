// Named, reference-counted recursive mutexes shared by everything that works
// on one physical device, and the process-wide registry behind them.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t CommUtil_Mutex_Init(const char *name, void **handle);
uint32_t CommUtil_Mutex_Lock(void *handle);
uint32_t CommUtil_Mutex_Unlock(void *handle);
uint32_t CommUtil_Mutex_Destroy(void *handle);

#ifdef __cplusplus
}

#include <map>
#include <string>

// Holds a named mutex (a CommUtil_Mutex_Init handle) for one scope: locked by
// the constructor, unlocked by the destructor on every way out, so no early
// return needs an unlock of its own. A null handle holds nothing (result 0).
class CommMutexLock {
public:
    explicit CommMutexLock(void *handle);
    ~CommMutexLock();
    CommMutexLock(const CommMutexLock &) = delete;
    CommMutexLock &operator=(const CommMutexLock &) = delete;

    // 0, or the utility code of a lock that failed (nothing is held then).
    uint32_t result() const { return m_result; }
    bool held() const { return m_held != nullptr; }

private:
    void *m_held = nullptr;
    uint32_t m_result = 0;
};

class CommMutex {
public:
    static constexpr size_t kNameMax = 4095;

    static CommMutex *getInstance();

    uint32_t create(const char *name, void **handle);
    uint32_t lock(void *handle);
    uint32_t unlock(void *handle);
    uint32_t destroy(void *handle);

    static int sleep(int milliseconds);
    static uint64_t getTickCount();
    static int sleepBusy(unsigned int microseconds);

    // The reference count of a live name, 0 when the name is unknown (tests).
    uint64_t referenceCount(const std::string &name);

    ~CommMutex();

private:
    struct Record {
        char name[kNameMax + 1];
        pthread_mutex_t mutex;
        pthread_mutexattr_t attributes;
        uint64_t references;
    };

    CommMutex() = default;
    CommMutex(const CommMutex &) = delete;
    CommMutex &operator=(const CommMutex &) = delete;

    std::map<std::string, Record *> m_names;

    class _GarbageCollector {
    public:
        ~_GarbageCollector();
    };

    static CommMutex *m_instance;
    static pthread_mutex_t m_contextMutex;
    static _GarbageCollector m_gc;
};
#endif
