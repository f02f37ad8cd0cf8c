// Return codes of the utility layer and the two logging calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define COMMUTIL_OK 0x00000000u
#define COMMUTIL_UNKNOWN 0x80000001u
#define COMMUTIL_ARGUMENTBAD 0x80000002u
#define COMMUTIL_MUTEX_INIT_FAIL 0x80000003u
#define COMMUTIL_MUTEX_DESTROY_FAIL 0x80000004u
#define COMMUTIL_MUTEX_UNLOCK_FAIL 0x80000008u
#define COMMUTIL_NOT_SUPPORTED 0x80000009u
#define COMMUTIL_HOST_MEMORY 0x8000000Au
#define COMMUTIL_BUFFER_TOO_SMALL 0x8000000Bu
#define COMMUTIL_CRYPTO_INIT_FAIL 0x8000000Cu
#define COMMUTIL_CRYPTO_FINAL_FAIL 0x8000000Du
#define COMMUTIL_CRYPTO_FAIL 0x8000000Eu
#define COMMUTIL_MUTEX_LOCK_FAIL 0x80000012u

#define COMMUTIL_DEFAULT_LOG_TAG "brintavel"

#ifdef __cplusplus
extern "C" {
#endif

/* Formats the message and writes one syslog line "file:line:function: message". */
uint32_t CommUtil_RecLog(const char *tag, unsigned int level, const char *file, const char *function, int line,
                         const char *format, ...) __attribute__((format(printf, 6, 7)));

/* Writes one syslog line "DATA[ title ] length [ n ]: " followed by the bytes in lower-case hex. */
uint32_t CommUtil_RecData(const char *tag, unsigned int level, const char *file, const char *function, int line,
                          const char *title, const unsigned char *data, size_t length);

/* The calling thread's kernel thread id and the process id. */
long CommUtil_GetTID(void);
long CommUtil_GetPID(void);

uint32_t CommUtil_Inner_EntryStub(const void *pointer, int flag);
uint32_t CommUtil_Inner_ExitStub(const void *pointer, int flag);

/* Maps a log level to its syslog priority (0..5 -> 2,3,4,6,7,7; above 5 -> 7). */
int CommUtil_Inner_LevelToPriority(unsigned int level);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace commutil {

// Where log lines go. The default writes to syslog; tests install a sink of
// their own so that they can read the exact line (internal, not exported).
using LogSink = void (*)(const char *identity, int priority, const char *line);

// Installs a sink (nullptr restores syslog) and returns the previous one.
LogSink setLogSink(LogSink sink);

// Messages are formatted into a small buffer first; longer ones use a heap
// buffer of this many bytes and are cut to fit.
constexpr size_t kLogMessageMax = 1048576;

}  // namespace commutil
#endif
