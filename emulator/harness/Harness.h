// The harness: emulated modules on the testbed, a child command that sees
// them through libumockdev-preload, and a control channel (a Unix stream
// socket, one request line, one reply line) to steer the modules while the
// child runs. See emulator/README.md for the protocol.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/module/FingerModule.h"

namespace bvemu {

class UsbTestbed;

struct HarnessOptions {
    std::vector<ModuleConfig> modules;
    std::string controlPath;                              // empty: no control channel
    std::vector<std::string> child;                       // empty: run until "quit"
    std::string childPreload = "libumockdev-preload.so.0";  // the child's whole LD_PRELOAD
    unsigned stopTimeoutMs = 3000;                        // SIGTERM, then SIGKILL after this long

    // Parses the command line (without the program name); false with a
    // message on a mistake.
    static bool parse(const std::vector<std::string> &arguments, HarnessOptions *options, std::string *error);
};

// The child command: started with the testbed's environment, stopped and
// started again on request.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> command, std::string preload, unsigned stopTimeoutMs);
    ~ChildProcess();

    bool start(std::string *error);
    // SIGTERM, a wait of up to the stop timeout, then SIGKILL; reaps the child.
    void stop();
    bool restart(std::string *error);
    // Reaps the child if it ended by itself; true then, with its wait status.
    bool reapIfExited(int *status);
    pid_t pid() const;

private:
    const std::vector<std::string> m_command;
    const std::string m_preload;
    const unsigned m_stopTimeoutMs;
    mutable std::mutex m_mutex;
    pid_t m_pid = -1;
};

class Harness {
public:
    // The modules are created and plugged in; check error() afterwards.
    Harness(UsbTestbed &testbed, HarnessOptions options);
    ~Harness();

    bool valid() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }

    // Runs one control request; the reply line without its newline.
    std::string handle(const std::string &request);

    // Serves the control channel and watches the child until the child ends
    // by itself, "quit" arrives or SIGTERM/SIGINT. The exit status: the
    // child's when it ended by itself, else 0.
    int run();

    FingerModule *module(const std::string &name);

private:
    std::string restartChild();
    void serveClient(int fd);

    UsbTestbed &m_testbed;
    HarnessOptions m_options;
    std::string m_error;
    std::map<std::string, std::unique_ptr<FingerModule>> m_modules;
    std::vector<std::string> m_order;  // module names as given
    std::unique_ptr<ChildProcess> m_child;
    int m_quitPipe[2] = {-1, -1};
};

// A client of the control channel, for tests and the --send mode.
class HarnessClient {
public:
    HarnessClient() = default;
    ~HarnessClient();
    bool connect(const std::string &path, std::string *error);
    // Sends one request line and returns the reply line; "error closed" when
    // the harness went away.
    std::string request(const std::string &line);

    HarnessClient(const HarnessClient &) = delete;
    HarnessClient &operator=(const HarnessClient &) = delete;

private:
    int m_fd = -1;
    std::string m_pending;
};

}  // namespace bvemu
