/*
 * Enrols fingers on the BV212 module with the host's system serial number appended to the
 * enrolment start. The serial comes from a runner, by default dmidecode run through
 * invoke_linux_cmd, whose path and time-out are process-wide settings behind one mutex.
 * invoke_linux_cmd forks and execs a command with a fixed environment, collects its output through
 * a pipe until a deadline and returns the first line; a failed run leaves the serial field zero
 * instead of failing the enrolment.
 */
#include "COSAPI/api/fingerprint/FPAPI_WBFBV212MOCFPModule.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <vector>

#include "COSAPI/COSAPIType.h"

namespace {

// Bytes of the serial copied into the enrolment data; longer serials are cut, shorter ones padded
// with zeros.
constexpr size_t kSerialLength = 16;
// Collection stops appending once the text passes this, and the result is cut to it before the
// newline search.
constexpr size_t kMaxLine = 255;

const char kDefaultDmidecode[] = "/usr/sbin/dmidecode";
constexpr unsigned kDefaultTimeoutMs = 5000;

struct Settings {
    std::mutex lock;
    std::string path = kDefaultDmidecode;
    unsigned timeoutMs = kDefaultTimeoutMs;
};

// Function-local static, built on first use and shared by every instance and thread.
Settings &settings() {
    static Settings s;
    return s;
}

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads the path and time-out at each call, so the setters affect the next enrolment.
uint32_t runDmidecode(std::string &output) {
    return FPAPI_WBFBV212MOCFPModule::invoke_linux_cmd(
        cosapi::bv212::dmidecodePath(), {"dmidecode", "-s", "system-serial-number"},
        cosapi::bv212::dmidecodeTimeoutMs(), output);
}

}  // namespace

namespace cosapi {
namespace bv212 {

std::string dmidecodePath() {
    std::lock_guard<std::mutex> guard(settings().lock);
    return settings().path;
}
void setDmidecodePath(const std::string &path) {
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().path = path;
}
unsigned dmidecodeTimeoutMs() {
    std::lock_guard<std::mutex> guard(settings().lock);
    return settings().timeoutMs;
}
void setDmidecodeTimeoutMs(unsigned milliseconds) {
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().timeoutMs = milliseconds;
}
void resetSettings() {
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().path = kDefaultDmidecode;
    settings().timeoutMs = kDefaultTimeoutMs;
}

}  // namespace bv212
}  // namespace cosapi

// A null runner is replaced by runDmidecode, so m_runner is always callable.
FPAPI_WBFBV212MOCFPModule::FPAPI_WBFBV212MOCFPModule(BaseAPIEx_WBFKey *transport, CommandRunner runner)
    : FPAPI_WBFMOCFPModule(transport), m_runner(runner ? std::move(runner) : CommandRunner(runDmidecode)) {}

FPAPI_WBFBV212MOCFPModule::~FPAPI_WBFBV212MOCFPModule() = default;

uint32_t FPAPI_WBFBV212MOCFPModule::invoke_linux_cmd(const std::string &path, const std::vector<std::string> &argv,
                                                     unsigned timeoutMs, std::string &output) {
    try {
        // Only absolute paths are run, since execve does no PATH search.
        if (path.empty() || path[0] != '/' || argv.empty()) return COSAPI_DEV_RUN_COMMAND_FAIL;
        // Everything the child needs is prepared before the fork.
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // The child gets this fixed environment instead of the caller's; LC_ALL=C selects the C
        // locale.
        char *const env[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                             const_cast<char *>("LC_ALL=C"), nullptr};
        int fds[2];
        // O_CLOEXEC keeps both ends out of other programs the process execs; the child's dup2 copy
        // on stdout does not carry the flag.
        if (pipe2(fds, O_CLOEXEC) != 0) return COSAPI_DEV_RUN_COMMAND_FAIL;
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return COSAPI_DEV_RUN_COMMAND_FAIL;
        }
        if (pid == 0) {
            // Input and error go to /dev/null; if it cannot be opened the child keeps the
            // inherited ones.
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, STDIN_FILENO);
                dup2(null, STDERR_FILENO);
            }
            dup2(fds[1], STDOUT_FILENO);
            execve(path.c_str(), args.data(), env);
            // Reached only when execve fails; _exit avoids running the copied process's exit
            // handlers.
            _exit(127);
        }
        // The parent closes its write end so read sees end of file once the child exits.
        close(fds[1]);

        std::string text;
        bool timedOut = false;
        const int64_t deadline = nowMs() + timeoutMs;
        char buffer[256];
        for (;;) {
            const int64_t left = deadline - nowMs();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            pollfd p{fds[0], POLLIN, 0};
            const int n = poll(&p, 1, static_cast<int>(left));
            // A signal interrupting poll retries with the time left recomputed from the deadline.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                timedOut = n == 0;
                break;
            }
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            // Only the first line matters; the rest is drained so the child can end.
            if (text.size() <= kMaxLine) text.append(buffer, static_cast<size_t>(got));
        }
        close(fds[0]);
        // Only a deadline overrun kills the child; waitpid then reaps it in every case.
        if (timedOut) kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A time-out, a signal death or any non-zero exit fails, whatever output was read.
        if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return COSAPI_DEV_RUN_COMMAND_FAIL;
        // Example: 300 bytes of output are cut to 255, then to the text before the first newline.
        if (text.size() > kMaxLine) text.resize(kMaxLine);
        const size_t eol = text.find('\n');
        if (eol != std::string::npos) text.resize(eol);
        if (text.empty()) return COSAPI_DEV_RUN_COMMAND_FAIL;
        output = text;
        return COSAPI_OK;
    } catch (...) {
        return COSAPI_DEV_RUN_COMMAND_FAIL;
    }
}

uint32_t FPAPI_WBFBV212MOCFPModule::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Five bytes ahead of the 16-byte serial field, zero-initialised so unfilled bytes stay zero.
    unsigned char data[5 + kSerialLength] = {};
    rc = enrollData(message, data);
    if (rc != COSAPI_OK) return rc;
    std::string serial;
    try {
        if (m_runner(serial) != COSAPI_OK) serial.clear();
    } catch (...) {
        serial.clear();
    }
    // Fewer than 16 bytes are padded with zeros; a failed run leaves all 16 zero.
    std::memcpy(data + 5, serial.data(), std::min(serial.size(), kSerialLength));
    rc = send(handle, context, m_calls.enrollStart, SMODULE_INS_ENROLL_START, data, sizeof data);
    if (rc != COSAPI_OK) return rc;
    m_enrollIndex = message->record.index;
    return COSAPI_OK;
}
