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
