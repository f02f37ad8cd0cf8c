/*
 * Runs the emulated finger modules and an optional child command, and steers the modules through a
 * line-based Unix stream socket. HarnessOptions::parse builds the options. The Harness constructor
 * creates a FingerModule for each --module and a ChildProcess for the command after --. run()
 * waits in poll on a signalfd, a self-pipe and the listener, and gives each accepted connection
 * its own thread in serveClient. That thread reads lines, passes each to handle and writes back
 * one reply line; a successful "quit" writes a byte into the pipe so the poll loop ends.
 * HarnessClient is the other end: it sends one line and reads one line per request.
 */
#include "emulator/harness/Harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "emulator/usb/UsbTestbed.h"

// The process environment, which ChildProcess::start copies into the child's environment.
extern char **environ;

namespace bvemu {

namespace {

// The reply to "help" is one line without newlines, because every reply in the protocol is exactly
// one line.
constexpr const char *kHelp =
    "ok list | finger NAME EVENT | clear-fingers NAME | fault NAME SPEC | clear-faults NAME | unplug NAME | "
    "replug NAME | key NAME [KEY IV] | channel-key NAME | dump NAME | log NAME | clear-log NAME | "
    "wait NAME COMMAND TIMEOUT_MS [FROM] | restart-child | child | quit";

// Splits on runs of whitespace, so "a  b" gives two words and a blank line gives none; handle
// takes the verb and its arguments from this.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream stream(line);
    std::string word;
    while (stream >> word) out.push_back(word);
    return out;
}

// Decodes two digits at a time. On an odd length or a bad digit it returns false and leaves *bytes
// as it was, because the result is moved in only at the end. For example "0aFF" gives {0x0a,
// 0xff}, and "" gives an empty vector with true.
bool parseHex(const std::string &text, std::vector<uint8_t> *bytes) {
    if (text.size() % 2 != 0) return false;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        const long value = std::strtol(pair, &end, 16);
        // strtol alone would accept a leading space or sign such as " f" or "+f", so both
        // characters are also checked to be hex digits.
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    *bytes = std::move(out);
    return true;
}

// Writes two lower-case digits per byte, the inverse of parseHex: {0x0a, 0xff} gives "0aff".
std::string hexText(const std::vector<uint8_t> &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

// Base 0 lets strtoul read decimal, 0x-prefixed hex or 0-prefixed octal, so "16" and "0x10" both
// give 16 and "010" gives 8. A text starting with '-' is refused, since strtoul would wrap it into
// a large positive value. errno catches overflow, and the end check catches trailing text.
bool parseUnsigned(const std::string &text, unsigned long maximum, unsigned long *value) {
    if (text.empty() || text[0] == '-') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > maximum) return false;
    *value = parsed;
    return true;
}

// Loops because send may write only part of the text; EINTR retries, and any other error or a
// zero-byte write returns false. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a
// SIGPIPE that would end the process.
bool sendAll(int fd, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads one line from the socket into `line`; false at the end of the stream.
bool readLine(int fd, std::string *pending, std::string *line) {
    for (;;) {
        // A line already buffered is served first, so bytes received past one newline stay in
        // pending for the next call. A trailing CR is dropped so that CRLF lines read the same.
        const size_t newline = pending->find('\n');
        if (newline != std::string::npos) {
            *line = pending->substr(0, newline);
            pending->erase(0, newline + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // n == 0 means the peer closed; an unfinished line still in pending is never returned.
        if (n <= 0) return false;
        pending->append(buffer, static_cast<size_t>(n));
        if (pending->size() > (1u << 20)) return false;  // no line is that long
    }
}

}  // namespace

// ---- options ------------------------------------------------------------------

bool HarnessOptions::parse(const std::vector<std::string> &arguments, HarnessOptions *options, std::string *error) {
    // Everything is built into a local result, and *options is assigned only on success, so a
    // failed parse leaves the caller's options untouched.
    HarnessOptions result;
    auto fail = [error](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    // Every option takes exactly one value, and "--" ends the options. For example "--control
    // /tmp/s -- prog -x" gives controlPath /tmp/s and child {prog, -x}.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--") {
            result.child.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            if (result.child.empty()) return fail("no command after --");
            break;
        }
        // This check runs before the option name is looked at, so an unknown option in last place
        // reports a missing value rather than an unknown option.
        if (i + 1 >= arguments.size()) return fail("missing value after " + argument);
        const std::string &value = arguments[++i];
        if (argument == "--control") {
            result.controlPath = value;
        } else if (argument == "--module") {
            ModuleConfig config;
            std::string why;
            if (!ModuleConfig::parse(value, &config, &why)) return fail("--module " + value + ": " + why);
            // Module names are how control requests address modules, so a second module with the
            // same name is refused.
            for (const auto &other : result.modules) {
                if (other.name == config.name) return fail("two modules named " + config.name);
            }
            result.modules.push_back(config);
        } else if (argument == "--child-preload") {
            result.childPreload = value;
        } else if (argument == "--stop-timeout") {
            unsigned long ms = 0;
            // Accepts at most 600000 ms; ChildProcess uses the value as its wait between SIGTERM
            // and SIGKILL.
            if (!parseUnsigned(value, 600000, &ms)) return fail("bad --stop-timeout " + value);
            result.stopTimeoutMs = static_cast<unsigned>(ms);
        } else {
            return fail("unknown option " + argument);
        }
    }
    // sun_path must hold the path and its terminating NUL, so the path must be strictly shorter
    // than the array; run copies it with snprintf, which would otherwise cut it short.
    if (result.controlPath.size() >= sizeof(sockaddr_un{}.sun_path)) return fail("control path too long");
    *options = std::move(result);
    return true;
}

// ---- the child ------------------------------------------------------------------

ChildProcess::ChildProcess(std::vector<std::string> command, std::string preload, unsigned stopTimeoutMs)
    : m_command(std::move(command)), m_preload(std::move(preload)), m_stopTimeoutMs(stopTimeoutMs) {}

// Stops and reaps a running child, so destroying the object does not leave it running.
ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(std::string *error) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Calling start while a child runs does nothing and reports success.
    if (m_pid > 0) return true;
    // The environment of the harness (UMOCKDEV_DIR among it) with the
    // child's own LD_PRELOAD.
    std::vector<std::string> environment;
    // Every inherited LD_PRELOAD is dropped and only m_preload is added back, so an empty preload
    // leaves the child with no LD_PRELOAD at all.
    for (char **entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0) environment.emplace_back(*entry);
    }
    if (!m_preload.empty()) environment.push_back("LD_PRELOAD=" + m_preload);
    std::vector<char *> envp;
    for (auto &entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    // argv needs mutable char pointers, so the command is copied and pointers into the copy are
    // taken; the copy lives until posix_spawnp returns.
    std::vector<std::string> command = m_command;
    std::vector<char *> argv;
    for (auto &word : command) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // run blocks SIGCHLD, SIGTERM, SIGINT and SIGHUP for its signalfd, and a spawned process
    // inherits the signal mask. The child therefore starts with an empty mask and default actions
    // for these signals.
    for (int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);  // its own group: a stop reaches its children too
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno,
    // which is why the message uses strerror(r).
    const int r = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (r != 0) {
        if (error) *error = std::string("cannot start ") + m_command[0] + ": " + std::strerror(r);
        return false;
    }
    m_pid = pid;
    return true;
}

void ChildProcess::stop() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGTERM);
    ::kill(m_pid, SIGTERM);
    // Signals the child's process group (negative pid) and then the child itself; the deadline
    // starts after both signals are sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_stopTimeoutMs);
    int status = 0;
    for (;;) {
        // Polls every 10 ms instead of blocking, so the deadline can be checked between tries; a
        // waitpid error other than EINTR also ends the wait.
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            // After SIGKILL the wait blocks, retrying only on EINTR, so the child is reaped before
            // m_pid is cleared.
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

// stop and start each take the mutex separately, so another thread calling pid() between them sees
// -1.
bool ChildProcess::restart(std::string *error) {
    stop();
    return start(error);
}

// Returns false when there is no child, when it is still running, or when waitpid fails. Only a
// call that actually reaps the child clears m_pid and fills *status.
bool ChildProcess::reapIfExited(int *status) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_pid <= 0) return false;
    int st = 0;
    if (::waitpid(m_pid, &st, WNOHANG) != m_pid) return false;
    m_pid = -1;
    *status = st;
    return true;
}

pid_t ChildProcess::pid() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pid;
}

// ---- the harness ------------------------------------------------------------------

Harness::Harness(UsbTestbed &testbed, HarnessOptions options) : m_testbed(testbed), m_options(std::move(options)) {
    // Stops at the first module that fails: m_error is set, later modules are never created, and
    // the child and quit pipe are not set up; valid() reports the failure.
    for (const auto &config : m_options.modules) {
        std::string why;
        auto module = FingerModule::create(m_testbed, config, &why);
        if (!module) {
            m_error = "module " + config.name + ": " + why;
            return;
        }
        // m_order keeps the command-line order for "list" and the startup log, because the map is
        // sorted by name.
        m_order.push_back(config.name);
        m_modules[config.name] = std::move(module);
    }
    if (!m_options.child.empty())
        m_child = std::make_unique<ChildProcess>(m_options.child, m_options.childPreload, m_options.stopTimeoutMs);
    // O_CLOEXEC keeps the pipe's descriptors out of the spawned child.
    if (::pipe2(m_quitPipe, O_CLOEXEC) != 0) m_error = std::string("pipe: ") + std::strerror(errno);
}

Harness::~Harness() {
    // Stops the child before the quit pipe's descriptors are closed.
    m_child.reset();
    for (int fd : m_quitPipe) {
        if (fd >= 0) ::close(fd);
    }
}

FingerModule *Harness::module(const std::string &name) {
    auto it = m_modules.find(name);
    return it == m_modules.end() ? nullptr : it->second.get();
}

// Replies "ok PID" with the new child's process id, or an error when there is no child or it
// cannot be started again.
std::string Harness::restartChild() {
    if (!m_child) return "error no child";
    std::string why;
    if (!m_child->restart(&why)) return "error " + why;
    return "ok " + std::to_string(m_child->pid());
}

// Dispatches on the first word. Verbs that need no module come first; every verb in kModuleVerbs
// needs a known module name as the second word. A module verb with the wrong number of arguments
// falls through to "error unknown request".
std::string Harness::handle(const std::string &request) {
    const std::vector<std::string> w = words(request);
    if (w.empty()) return "error empty request";
    const std::string &verb = w[0];
    if (verb == "help") return kHelp;
    if (verb == "list") {
        // Builds a JSON array in m_order, for example ok
        // [{"name":"a","device":"d","plugged":true}].
        std::string out = "ok [";
        for (size_t i = 0; i < m_order.size(); ++i) {
            FingerModule &m = *m_modules[m_order[i]];
            out += (i ? "," : "");
            out += "{\"name\":\"" + m.name() + "\",\"device\":\"" + m.deviceName() +
                   "\",\"plugged\":" + (m.plugged() ? "true" : "false") + "}";
        }
        return out + "]";
    }
    if (verb == "restart-child") return restartChild();
    if (verb == "child") return m_child && m_child->pid() > 0 ? "ok " + std::to_string(m_child->pid()) : "ok none";
    // Only the reply is produced here. serveClient sees the "ok" and wakes run() through the quit
    // pipe.
    if (verb == "quit") return "ok";
    static const char *const kModuleVerbs[] = {"finger", "clear-fingers", "fault", "clear-faults", "unplug", "replug",
                                               "key",    "channel-key",   "dump",  "log",          "clear-log",
                                               "wait"};
    bool known = false;
    for (const char *name : kModuleVerbs) known = known || verb == name;
    if (!known) return "error unknown request: " + request;

    if (w.size() < 2) return "error " + verb + " needs a module name";
    FingerModule *m = module(w[1]);
    if (!m) return "error no module " + w[1];
    // The number of arguments after the module name.
    const size_t extra = w.size() - 2;

    if (verb == "finger") {
        // The event is the rest of the line: a finger's label may hold spaces.
        const size_t nameAt = request.find(w[1], request.find(verb) + verb.size());
        const size_t eventAt = request.find_first_not_of(" \t", nameAt + w[1].size());
        FingerEvent event;
        if (extra < 1 || eventAt == std::string::npos || !FingerEvent::parse(request.substr(eventAt), &event))
            return "error finger NAME good:LABEL|bad-image|lifted|none|timeout";
        m->pushFinger(event);
        return "ok";
    }
    if (verb == "clear-fingers" && extra == 0) {
        m->withState([](ModuleState &state) { state.fingers.clear(); });
        return "ok";
    }
    if (verb == "fault") {
        Fault fault;
        std::string why;
        if (extra != 1) return "error fault NAME KIND[:times=N][:amount=N][:command=N]";
        if (!Fault::parse(w[2], &fault, &why)) return "error " + why;
        m->injectFault(fault);
        return "ok";
    }
    if (verb == "clear-faults" && extra == 0) {
        m->clearFaults();
        return "ok";
    }
    if (verb == "unplug" && extra == 0) {
        m->unplug();
        return "ok";
    }
    if (verb == "replug" && extra == 0) {
        std::string why;
        if (!m->replug(&why)) return "error " + why;
        return "ok " + m->deviceName();
    }
    if (verb == "key") {
        if (extra == 0) {
            // "key NAME" with nothing after it clears the channel key by passing two empty
            // vectors.
            m->setChannelKey({}, {});
            return "ok";
        }
        std::vector<uint8_t> key, iv;
        // Both values must decode to 16 bytes, that is 32 hex digits each.
        if (extra != 2 || !parseHex(w[2], &key) || !parseHex(w[3], &iv) || key.size() != 16 || iv.size() != 16)
            return "error key NAME KEY IV (16 bytes each, in hex), or key NAME to clear";
        m->setChannelKey(key, iv);
        return "ok";
    }
    if (verb == "channel-key" && extra == 0) {
        // For runs that make sure the key never shows up in what the host logs.
        return m->withState([](ModuleState &state) {
            // Replies "ok plain" when no key is set; otherwise it replies with the key and then
            // the IV in lower-case hex.
            if (state.channelKey.empty()) return std::string("ok plain");
            return "ok " + hexText(state.channelKey) + " " + hexText(state.channelIv);
        });
    }
    if (verb == "dump" && extra == 0) return "ok " + m->dumpState();
    if (verb == "log" && extra == 0) return "ok " + m->commandLogJson();
    if (verb == "clear-log" && extra == 0) {
        m->clearCommandLog();
        return "ok";
    }
    if (verb == "wait") {
        unsigned long command = 0, timeout = 0, from = 0;
        // COMMAND may be at most 0xFF, TIMEOUT_MS at most 600000 and FROM at most 2^30; FROM is 0
        // when left out. All are read by parseUnsigned, so "wait a 0x4A 500" waits up to half a
        // second for command 0x4A.
        if ((extra != 2 && extra != 3) || !parseUnsigned(w[2], 0xFF, &command) ||
            !parseUnsigned(w[3], 600000, &timeout) || (extra == 3 && !parseUnsigned(w[4], 1u << 30, &from)))
            return "error wait NAME COMMAND TIMEOUT_MS [FROM]";
        if (!m->waitForCommand(static_cast<int>(command), std::chrono::milliseconds(timeout), from))
            return "error timeout";
        return "ok";
    }
    return "error unknown request: " + request;
}

// Runs on its own thread for each connection, so handle is called from several threads at once
// when several clients are connected. On one connection, requests are answered strictly in order.
void Harness::serveClient(int fd) {
    std::string pending;
    std::string line;
    while (readLine(fd, &pending, &line)) {
        if (line.empty()) continue;
        const std::string reply = handle(line);
        if (!sendAll(fd, reply + "\n")) break;
        // Only a successful quit ends this connection and the whole harness; the byte written to
        // the pipe wakes run()'s poll.
        if (words(line).front() == "quit" && reply == "ok") {
            const char byte = 'q';
            if (::write(m_quitPipe[1], &byte, 1) < 0) {
            }
            break;
        }
    }
    ::close(fd);
}

// Sets up the signalfd, then the control socket, then the child; any failure closes what is
// already open and returns 1. It then loops until a signal, a quit or the child's own exit.
// Afterwards it removes the socket, stops the child, shuts down the client connections and joins
// their threads.
int Harness::run() {
    sigset_t mask;
    sigemptyset(&mask);
    for (int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, number);
    // The caller blocked these before any thread started; block here too in
    // case it did not, so that they arrive on the descriptor.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    const int signals = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (signals < 0) {
        std::fprintf(stderr, "bv-emulator-harness: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    int listener = -1;
    if (!m_options.controlPath.empty()) {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_options.controlPath.c_str());
        ::unlink(m_options.controlPath.c_str());
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0) {
            std::fprintf(stderr, "bv-emulator-harness: control socket %s: %s\n", m_options.controlPath.c_str(),
                         std::strerror(errno));
            if (listener >= 0) ::close(listener);
            ::close(signals);
            return 1;
        }
    }

    if (m_child) {
        std::string why;
        if (!m_child->start(&why)) {
            std::fprintf(stderr, "bv-emulator-harness: %s\n", why.c_str());
            if (listener >= 0) ::close(listener);
            ::close(signals);
            return 1;
        }
    }
    std::fprintf(stderr, "bv-emulator-harness: ready UMOCKDEV_DIR=%s\n", m_testbed.rootDir().c_str());
    for (const auto &name : m_order)
        std::fprintf(stderr, "bv-emulator-harness: module %s at %s\n", name.c_str(),
                     m_modules[name]->deviceName().c_str());

    std::vector<std::thread> clients;
    std::mutex clientsMutex;
    std::vector<int> clientFds;
    int exitStatus = 0;
    bool running = true;
    while (running) {
        // The listener comes last, so count can leave it out when there is no control path.
        pollfd fds[3] = {{signals, POLLIN, 0}, {m_quitPipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
        const nfds_t count = listener >= 0 ? 3 : 2;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                // SIGCHLD can arrive while this child still runs, so only an actual reap ends the
                // loop. A normal exit(3) gives status 3, and death by SIGKILL (9) gives 128 + 9 =
                // 137.
                if (info.ssi_signo == SIGCHLD) {
                    int status = 0;
                    if (m_child && m_child->reapIfExited(&status)) {
                        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                        running = false;
                    }
                } else {
                    // SIGTERM, SIGINT or SIGHUP end the loop with exit status 0.
                    running = false;
                }
            }
        }
        // serveClient writes to this pipe after a successful quit.
        if (fds[1].revents & POLLIN) running = false;
        if (count == 3 && (fds[2].revents & POLLIN)) {
            // The descriptor is remembered so that shutdown can later wake the thread if it is
            // blocked in recv.
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                std::lock_guard<std::mutex> guard(clientsMutex);
                clientFds.push_back(client);
                clients.emplace_back([this, client] { serveClient(client); });
            }
        }
    }

    if (listener >= 0) {
        ::close(listener);
        ::unlink(m_options.controlPath.c_str());
    }
    if (m_child) m_child->stop();
    {
        std::lock_guard<std::mutex> guard(clientsMutex);
        // shutdown, not close, makes each blocked readLine return false while the thread still
        // owns its descriptor and closes it itself; only after that can the threads be joined.
        for (int fd : clientFds) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto &thread : clients) thread.join();
    ::close(signals);
    return exitStatus;
}

// ---- the client ------------------------------------------------------------------

HarnessClient::~HarnessClient() {
    if (m_fd >= 0) ::close(m_fd);
}

// Closes any earlier connection first. On failure m_fd is -1, so request then answers "error
// closed".
bool HarnessClient::connect(const std::string &path, std::string *error) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

std::string HarnessClient::request(const std::string &line) {
    // m_pending keeps bytes read past a reply's newline for the next request.
    if (m_fd < 0 || !sendAll(m_fd, line + "\n")) return "error closed";
    std::string reply;
    if (!readLine(m_fd, &m_pending, &reply)) return "error closed";
    return reply;
}

}  // namespace bvemu
